// The five reads of one device status against one loopback device: ours side
// by side with the same five GETs made through libcurl, and the reply reader
// on growing replies.
#include "device/devicelink.h"
#include "device/replyreader.h"
#include "tests/support/loopbackdevice.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <map>

namespace {

std::string statusreply() {
    std::string body;
    for (int i = 0; i < 20; ++i)
        body += "line " + std::to_string(i) + "\r\n";
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TLoopbackDevice &device() {
    static TLoopbackDevice shared({replywith(statusreply())});
    return shared;
}

void ours(benchmark::State &state) {
    TReplies replies;
    for (auto _ : state) {
        if (getdatafromdevice(device().url(), "1234", replies, 5000) != 0)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(replies);
    }
}

std::size_t collect(char *data, std::size_t size, std::size_t count, void *out) {
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

void libcurl(benchmark::State &state) {
    std::string body;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const std::string base = device().url() + "/cgi-bin/getdata.cgi?uid=1234&value=";
    for (auto _ : state) {
        for (char digit = '0'; digit <= '4'; ++digit) {
            body.clear();
            curl_easy_setopt(curl, CURLOPT_URL, (base + digit).c_str());
            if (curl_easy_perform(curl) != CURLE_OK)
                state.SkipWithError("read failed");
            benchmark::DoNotOptimize(body);
        }
    }
    curl_easy_cleanup(curl);
}

void replyreader(benchmark::State &state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) +
                              "\r\n\r\n" + std::string(size, 'x');
    for (auto _ : state) {
        TReplyReader reader;
        for (std::size_t i = 0; i < reply.size(); i += 65536)
            reader.feed(std::string_view(reply).substr(i, 65536));
        if (reader.status() != TReplyStatus::complete)
            state.SkipWithError("reply not complete");
        benchmark::DoNotOptimize(reader.body().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}

BENCHMARK(ours)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(libcurl)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(replyreader)->Arg(1 << 10)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMicrosecond);

// Prints the usual table, then how our read compares with libcurl's.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            realtime[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (realtime.count("ours/real_time") && realtime.count("libcurl/real_time"))
            std::printf("ours / libcurl real time: %.2f\n",
                        realtime["ours/real_time"] / realtime["libcurl/real_time"]);
    }

private:
    std::map<std::string, double> realtime;
};

} // namespace

int main(int argc, char **argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
