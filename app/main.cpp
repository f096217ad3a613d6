#include "app/application.h"
#include "app/startup.h"

int main(int argc, char **argv) {
    TApplication application(argc, argv);
    return startup(argc, argv);
}
