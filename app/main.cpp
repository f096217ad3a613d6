#include "app/application.h"
#include "app/startup.h"
#include "app/translator.h"

int main(int argc, char **argv) {
    // Without any display the toolkit would abort before the help is shown.
    if (!displaynamed())
        return startwithoutdisplay(argc, argv);
    TApplication application(argc, argv);
    installtranslation(argc, argv);
    return startup(argc, argv);
}
