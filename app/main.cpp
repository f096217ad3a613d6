#include "app/application.h"
#include "app/buildstamp.h"
#include "app/startup.h"
#include "app/translator.h"

int main(int argc, char **argv) {
    // Without any display the toolkit would abort before the help is shown.
    if (!displaynamed())
        return startwithoutdisplay(argc, argv, buildstamp);
    TApplication application(argc, argv);
    installtranslation(argc, argv);
    return startup(argc, argv, buildstamp);
}
