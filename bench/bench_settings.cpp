// The settings file at its largest readable size: parsing and rewriting 1 MiB.
#include "settings/inifile.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// About 1 MiB of lines of the given length, in one section.
std::string inifile(std::size_t linelength) {
    std::string text = "[urls]\n";
    for (std::size_t i = 0; text.size() < (1u << 20) - linelength - 1; ++i) {
        std::string line = std::to_string(i % 100) + "=";
        line.resize(linelength, 'v');
        text.append(line).append("\n");
    }
    return text;
}

void parse(benchmark::State &run) {
    const std::string text = inifile(static_cast<std::size_t>(run.range(0)));
    for (auto _ : run)
        benchmark::DoNotOptimize(parseini(text));
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * text.size()));
}

// About 1 MiB of section headers with one key each.
void sections(benchmark::State &run) {
    std::string text;
    while (text.size() < (1u << 20) - 16)
        text += "[s]\nk=v\n";
    for (auto _ : run)
        benchmark::DoNotOptimize(parseini(text));
}

void rewrite(benchmark::State &run) {
    const TIniFile parsed = parseini(inifile(static_cast<std::size_t>(run.range(0))));
    for (auto _ : run) {
        TIniFile file = parsed;
        for (int key = 1; key <= 64; ++key)
            setinivalue(file, "urls", std::to_string(key), "http://device");
        benchmark::DoNotOptimize(writeini(file));
    }
}

BENCHMARK(parse)->Arg(1)->Arg(3)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(sections)->Unit(benchmark::kMillisecond);
BENCHMARK(rewrite)->Arg(3)->Arg(64)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
