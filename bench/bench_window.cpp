// The window's costs: its construction with an empty settings file and with
// 64 URLs in it, and the first paint after a read that brought two huge
// status texts, against the same paint after an ordinary read.
#include "frmmain/frmmain.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The settings file of the home, with that many URLs.
void writesettings(int urls) {
    const std::filesystem::path file =
        std::filesystem::path(std::getenv("HOME")) / ".config/da7daruz/da7daruz.ini";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file);
    out << "[uids]\n1=1234\n\n[urls]\n";
    for (int i = 1; i <= 64; ++i) {
        out << i << "=";
        if (i <= urls)
            out << "http://10.0." << i / 10 << "." << i % 10 + 10;
        out << "\n";
    }
}

void construction(benchmark::State &run) {
    writesettings(static_cast<int>(run.range(0)));
    for (auto _ : run) {
        TForm1 form;
        benchmark::DoNotOptimize(form.ComboBox1->count());
    }
}

BENCHMARK(construction)->Arg(0)->Arg(64)->Unit(benchmark::kMillisecond);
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
