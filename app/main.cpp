#include "app/application.h"
#include "app/startup.h"
#include "app/translator.h"

int main(int argc, char **argv) {
    TApplication application(argc, argv);
    installtranslation(argc, argv);
    return startup(argc, argv);
}
