// Our device link side by side with libcurl against the same loopback
// devices: the five reads of one device status, and one reply of 16 MiB of
// 64-byte lines; then the reply reader on growing replies and the splitting
// of 16 MiB into lines. bench/ratios turns the JSON output
// (--benchmark_format=json) into the ratios of ours to libcurl.
#include "common/splitlines.h"
#include "device/devicelink.h"
#include "device/replyreader.h"
#include "tests/support/fetchone.h"
#include "tests/support/loopbackdevice.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

namespace {

// 16 MiB of 64-byte lines ending in CR LF.
std::string bigbody() {
    std::string body;
    body.reserve(16u << 20);
    while (body.size() < (16u << 20))
        body.append(62, 'x').append("\r\n");
    return body;
}

std::string bigreply() {
    const std::string body = bigbody();
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TLoopbackDevice &device() {
    static TLoopbackDevice shared({replywith(statusreply(20))});
    return shared;
}

TLoopbackDevice &bigdevice() {
    static TLoopbackDevice shared({replywith(bigreply())});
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

void ours16mib(benchmark::State &state) {
    for (auto _ : state) {
        auto body = fetchone(bigdevice().url() + "/", 5000);
        auto lines = body ? splitlines(std::move(*body)) : std::nullopt;
        if (!lines)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(lines);
    }
}

void splitting16mib(benchmark::State &state) {
    const std::string body = bigbody();
    for (auto _ : state)
        benchmark::DoNotOptimize(splitlines(body));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

std::size_t collect(char *data, std::size_t size, std::size_t count, void *out) {
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

// A handle that makes each GET on a new connection, as our link does.
CURL *freshhandle(std::string &body) {
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    return curl;
}

void libcurl16mib(benchmark::State &state) {
    std::string body;
    CURL *curl = freshhandle(body);
    curl_easy_setopt(curl, CURLOPT_URL, (bigdevice().url() + "/").c_str());
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(curl) != CURLE_OK)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(body);
    }
    curl_easy_cleanup(curl);
}

void libcurl(benchmark::State &state) {
    std::string body;
    CURL *curl = freshhandle(body);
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

// The pairs stand next to each other; run with repetitions and
// --benchmark_enable_random_interleaving=true to interleave them.
BENCHMARK(ours)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(libcurl)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ours16mib)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(libcurl16mib)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(splitting16mib)->Unit(benchmark::kMillisecond);
BENCHMARK(replyreader)->Arg(1 << 10)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
