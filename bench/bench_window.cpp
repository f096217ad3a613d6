// The window's costs: the first paint after a read that brought two huge
// status texts, against the same paint after an ordinary read.
#include "frmmain/frmmain.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TDisplayState statewith(const std::string &status) {
    TDisplayState state = makedisplaystate(TReadCode::failed, {}, {}, {}, {}, {});
    state.messagetext.reset();
    state.paneltexts = {status, status, "Hyphae"};
    state.titletext = "DA7DAruz v0.3 | Room";
    return state;
}

void firstpaint(benchmark::State &run, std::size_t statusbytes) {
    const TDisplayState state = statewith(std::string(statusbytes, 'x'));
    for (auto _ : run) {
        TForm1 form;
        form.show();
        QApplication::processEvents();
        applydisplaystate(form, state);
        form.repaint();
    }
}

void ordinarystatus(benchmark::State &run) {
    firstpaint(run, 12);
}

void sevenmibstatus(benchmark::State &run) {
    firstpaint(run, 7u << 20);
}

BENCHMARK(ordinarystatus)->Unit(benchmark::kMillisecond);
BENCHMARK(sevenmibstatus)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A home of its own, so that no window reads or writes the user's settings.
    std::string home = (std::filesystem::temp_directory_path() / "benchhomeXXXXXX").string();
    if (!mkdtemp(home.data()))
        return 1;
    setenv("HOME", home.c_str(), 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(home);
    return 0;
}
