// Modbus TCP load generator: reads 125 holding registers with function 3
// over a number of connections, a fixed number of requests in all, and
// prints the requests per second and the 50th and 99th percentile latency.
//   mbload HOST PORT CONNECTIONS REQUESTS [START]
// Output, one line: "connections=N requests=R seconds=S rps=X p50_us=A p99_us=B errors=E"
#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

struct Worker {
    std::vector<uint32_t> latencies; // microseconds
    int errors = 0;
};

std::atomic<int> ready{0};
std::atomic<bool> go{false};

// One connection: connects, waits for the common start, runs its share.
void runConnection(const char *host, int port, int requests, int start, Worker *w)
{
    modbus_t *ctx = modbus_new_tcp(host, port);
    bool connected = ctx && modbus_connect(ctx) == 0;
    ready++;
    while (!go.load())
        std::this_thread::yield();
    if (!connected) {
        w->errors = requests;
        if (ctx)
            modbus_free(ctx);
        return;
    }
    uint16_t regs[125];
    w->latencies.reserve(requests);
    for (int i = 0; i < requests; i++) {
        auto t0 = Clock::now();
        int n = modbus_read_registers(ctx, start, 125, regs);
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
        if (n != 125)
            w->errors++;
        else
            w->latencies.push_back(static_cast<uint32_t>(us));
    }
    modbus_close(ctx);
    modbus_free(ctx);
}

uint32_t percentile(std::vector<uint32_t> &all, double p)
{
    if (all.empty())
        return 0;
    size_t k = static_cast<size_t>(p * (all.size() - 1));
    std::nth_element(all.begin(), all.begin() + k, all.end());
    return all[k];
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: mbload HOST PORT CONNECTIONS REQUESTS [START]\n");
        return 2;
    }
    const char *host = argv[1];
    int port = atoi(argv[2]), connections = atoi(argv[3]), requests = atoi(argv[4]);
    int start = argc > 5 ? atoi(argv[5]) : 0;
    if (connections < 1 || requests < connections)
        return 2;
    std::vector<Worker> workers(connections);
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; c++) {
        int share = requests / connections + (c < requests % connections ? 1 : 0);
        threads.emplace_back(runConnection, host, port, share, start, &workers[c]);
    }
    while (ready.load() < connections)
        std::this_thread::yield();
    auto t0 = Clock::now();
    go = true;
    for (auto &t : threads)
        t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<uint32_t> all;
    int errors = 0;
    for (auto &w : workers) {
        all.insert(all.end(), w.latencies.begin(), w.latencies.end());
        errors += w.errors;
    }
    size_t done = all.size();
    uint32_t p50 = percentile(all, 0.50), p99 = percentile(all, 0.99);
    printf("connections=%d requests=%zu seconds=%.3f rps=%.0f p50_us=%u p99_us=%u errors=%d\n",
           connections, done, seconds, done / seconds, p50, p99, errors);
    return errors ? 1 : 0;
}
