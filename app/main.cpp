#include "app/application.h"
#include "app/buildstamp.h"
#include "app/endsignals.h"
#include "app/startup.h"
#include "app/translator.h"
#include "frmmain/messagebox.h"

int main(int argc, char **argv) {
    // Without any display the toolkit would abort before the help is shown.
    if (!displaynamed())
        return startwithoutdisplay(argc, argv, buildstamp);
    const int endsignals = blockendsignals();
    TApplication application(argc, argv);
    closeonendsignals(endsignals);
    setmessagegate([] { return !endsignalled(); });
    installtranslation(argc, argv);
    return startup(argc, argv, buildstamp);
}
