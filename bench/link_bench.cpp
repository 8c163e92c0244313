// Costs of an event link on loopback, next to a minimal Boost.Beast server
// doing the same sends (bench/minimal_server.hpp), in one table:
//   - publication to the last reader's whole frame, with 1, 8 and 64
//     readers (p50/p99, microseconds);
//   - server-thread CPU per publication (from /proc/self/task/*/schedstat);
//   - publish() on the calling thread (p50/p99);
//   - frame-page GETs per second with 1 and 16 kept-alive clients, and
//     server-thread CPU per GET;
//   - server-thread wake-ups (context switches) per second of an open link
//     with no reader while it is published every 15 ms, over 5 s;
//   - a 128 MiB upload read by the kit on a route like the account link's
//     setup-file route (MiB/s from the first byte sent to the answer, and
//     server-thread CPU per MiB), next to Boost.Beast reading it alone.
//
//   link_bench [publications] [repeats] [1|8|64|get|upload]   (Linux; build Release,
//   see README; the last argument runs that case only, for a profiler)
//
// Each figure is the median of `repeats` rounds (default 5); the ratio is
// the median of the rounds' own ratios. Every case runs on both servers
// back to back, the order swapped from round to round.

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/net/loopback_test_client.hpp"
#include "account_link/account_link.hpp"
#include "local_link/local_link.hpp"
#include "minimal_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Held {
  bool held = false;
};

std::string held_json(const Held& h) {
  return std::string("{\"held\":") + (h.held ? "true" : "false") + ",\"shortcut\":\"Ctrl+Shift+F13\"}";
}

std::set<int> tasks() {
  std::set<int> out;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') out.insert(std::atoi(entry->d_name));
    closedir(dir);
  }
  return out;
}

// Nanoseconds on a CPU of one thread of this process.
double cpu_ns(int tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  file >> ns;
  return ns;
}

// Voluntary plus involuntary context switches of one thread.
long switches(int tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  long total = 0;
  while (std::getline(file, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      total += std::atol(line.substr(line.find(':') + 1).c_str());
  }
  return total;
}

// Pins a thread to one CPU, so that both servers run on the same core and
// migrations do not weigh on one of them only. Ignored where it fails.
void pin(int tid, int cpu) {
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  if (cpus < 4) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu % cpus, &set);
  (void)sched_setaffinity(tid, sizeof set, &set);
}

struct Quantiles {
  double p50 = 0, p99 = 0;
};
Quantiles quantiles(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {};
  auto at = [&](double q) { return values[static_cast<size_t>(q * (values.size() - 1))]; };
  return {at(0.50), at(0.99)};
}

// One server under test: how to publish, where it listens, its thread.
struct Subject {
  std::function<void(Held)> publish;
  uint16_t port = 0;
  std::string base;
  int tid = 0;
};

struct Figures {
  Quantiles latency[3];
  double cpu_per_publication[3] = {};
  Quantiles publish_cost[3];
  double gets_per_second[2] = {};
  double cpu_per_get = 0;
  double upload_mib_per_second = 0;
  double upload_cpu_per_mib = 0;  // ms
  double idle_wakeups = 0;
};

constexpr int READERS[3] = {1, 8, 64};

void measure_links(Subject& subject, int r, int rounds, Figures& figures) {
  std::vector<std::unique_ptr<vantro::test::TestClient>> readers;
  for (int i = 0; i < READERS[r]; ++i) {
    auto client = std::make_unique<vantro::test::TestClient>();
    if (!client->connect(subject.port)) std::exit(1);
    auto answer = client->upgrade(subject.base, {"Origin: https://app.example.test"});
    if (!answer || answer->status != 101) std::exit(1);
    readers.push_back(std::move(client));
  }
  std::this_thread::sleep_for(50ms);
  // A socket of the kit starts with the current record.
  for (auto& reader : readers) (void)reader->read_frame(50ms);
  const int n = std::max(50, rounds / READERS[r]);
  std::vector<double> latency, cost;
  const double cpu_before = cpu_ns(subject.tid);
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    subject.publish(Held{i % 2 == 0});
    cost.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    for (auto& reader : readers)
      if (!reader->read_frame(2000ms)) std::exit(2);
    latency.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  figures.cpu_per_publication[r] = (cpu_ns(subject.tid) - cpu_before) / n / 1000.0;
  figures.latency[r] = quantiles(latency);
  figures.publish_cost[r] = quantiles(cost);
}

void measure_gets(Subject& subject, int c, Figures& figures) {
  // 1 s per client count and round.
  const std::string get = "GET " + subject.base + "/frame HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const int clients[2] = {1, 16};
  std::atomic<long> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const double cpu_before = cpu_ns(subject.tid);
  const auto start = Clock::now();
  for (int i = 0; i < clients[c]; ++i) {
    threads.emplace_back([&, i] {
      pin(0, 3 + i % std::max(1L, sysconf(_SC_NPROCESSORS_ONLN) - 3));
      vantro::test::TestClient page;
      if (!page.connect(subject.port)) std::exit(3);
      while (!stop.load()) {
        auto reply = page.request(get);
        if (!reply || reply->status != 200) std::exit(4);
        done.fetch_add(1);
      }
    });
  }
  std::this_thread::sleep_for(1s);
  stop.store(true);
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.gets_per_second[c] = done.load() / seconds;
  if (c == 1) figures.cpu_per_get = (cpu_ns(subject.tid) - cpu_before) / done.load() / 1000.0;
}

void measure_idle(Subject& subject, Figures& figures) {
  const long before = switches(subject.tid);
  const auto start = Clock::now();
  auto next = start;
  bool held = false;
  while (Clock::now() - start < 5s) {
    subject.publish(Held{held = !held});
    next += 15ms;
    std::this_thread::sleep_until(next);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.idle_wakeups = (switches(subject.tid) - before) / seconds;
}

// One upload of `body` on a fresh connection.
void measure_upload(uint16_t port, int tid, const std::string& body, Figures& figures) {
  vantro::test::TestClient client;
  if (!client.connect(port)) std::exit(5);
  const std::string header = "POST /upload?name=VantroChat-Setup.exe HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const double cpu_before = cpu_ns(tid);
  const auto start = Clock::now();
  client.send(header);
  client.send(body);
  auto answer = client.read_answer();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!answer || answer->status != 200 || answer->body != std::to_string(body.size())) std::exit(6);
  const double mib = body.size() / double(1 << 20);
  figures.upload_mib_per_second = mib / seconds;
  figures.upload_cpu_per_mib = (cpu_ns(tid) - cpu_before) / 1e6 / mib;
}

int new_task(const std::set<int>& before) {
  for (int tid : tasks())
    if (!before.count(tid)) return tid;
  return 0;
}

}  // namespace

// One figure of a round.
using Field = std::function<double(const Figures&)>;

double median_of(const std::vector<Figures>& rounds, const Field& field) {
  std::vector<double> values;
  for (const auto& round : rounds) values.push_back(field(round));
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The median of the rounds' own ratios: a round measures both servers
// back to back, so a slow moment of the machine weighs on both.
double paired_ratio(const std::vector<Figures>& kit, const std::vector<Figures>& minimal, const Field& field) {
  std::vector<double> ratios;
  for (size_t i = 0; i < kit.size(); ++i) {
    const double base = field(minimal[i]);
    if (base > 0) ratios.push_back(field(kit[i]) / base);
  }
  if (ratios.empty()) return 0;
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

void row(const char* what, const std::vector<Figures>& kit, const std::vector<Figures>& minimal, const Field& field,
         const char* unit) {
  std::printf("| %-44s | %10.2f | %10.2f | %5.2f | %s\n", what, median_of(kit, field), median_of(minimal, field),
              paired_ratio(kit, minimal, field), unit);
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 4000;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  // One case only, for a profiler: "1", "8" or "64" readers, "get" or
  // "upload".
  const std::string only = argc > 3 ? argv[3] : "";

  auto before = tasks();
  vantro::LaunchUrl url("https", "app.example.test", std::nullopt);
  auto handle = vantro::start_local_link<Held>(url, "clutch", "Ctrl+Shift+F13", Held{}, held_json);
  if (!handle) return 1;
  std::this_thread::sleep_for(50ms);
  std::string fragment(url.fragment().value());
  std::smatch m;
  if (!std::regex_search(fragment, m, std::regex("clutchPort=(\\d+)&clutchToken=([0-9a-f-]+)&"))) return 1;
  Subject kit{[&](Held h) { handle->publish(h); }, static_cast<uint16_t>(std::stoi(m[1])),
              "/clutch/" + std::string(m[2]), new_task(before)};
  before = tasks();
  bench::MinimalLink<Held> link("/clutch/00000000-0000-4000-8000-000000000000", held_json);
  std::this_thread::sleep_for(50ms);
  Subject minimal{[&](Held h) { link.publish(h); }, link.port(), link.base(), new_task(before)};

  // The kit's upload server: a route shaped like the setup-file route (its
  // limit, the body taken out of the request). The minimal server reads
  // uploads itself.
  before = tasks();
  auto listener = vantro::open_loopback_listener();
  if (!listener.ok()) return 1;
  const uint16_t kit_upload_port = listener->port();
  vantro::Router upload_router;
  upload_router.add(vantro::Route{
      .path = "/upload",
      .method = vantro::http::verb::post,
      .handler = vantro::sync_handler([](const vantro::HttpRequest& request) {
        vantro::HttpResponse response(vantro::http::status::ok, 11);
        response.body() = std::to_string(vantro::take_body(request).size());
        return vantro::reply(std::move(response));
      }),
      .body_limit = vantro::UPDATE_BODY_LIMIT,
  });
  vantro::spawn_server(vantro::ServerSetup{
      .listener = std::move(listener).value(), .router = std::move(upload_router), .shutdown_signal = {}});
  std::this_thread::sleep_for(50ms);
  const int kit_upload_tid = new_task(before);

  // Both servers on one core, the readers on another, the GET clients on
  // the next ones.
  pin(kit.tid, 1);
  pin(minimal.tid, 1);
  pin(kit_upload_tid, 1);
  pin(0, 2);

  // Interleaved case by case, each pair in turn order, so a machine that is
  // busy for a while weighs on both.
  std::vector<Figures> kit_rounds(repeats), minimal_rounds(repeats);
  auto pair = [&](int i) {
    std::pair<Subject*, Figures*> a{&kit, &kit_rounds[i]}, b{&minimal, &minimal_rounds[i]};
    if (i % 2) std::swap(a, b);
    return std::array{a, b};
  };
  if (only.empty())
    for (auto [subject, figures] : pair(0)) measure_idle(*subject, *figures);
  for (int i = 1; i < repeats; ++i) {
    kit_rounds[i].idle_wakeups = kit_rounds[0].idle_wakeups;
    minimal_rounds[i].idle_wakeups = minimal_rounds[0].idle_wakeups;
  }
  for (int r = 0; r < 3; ++r) {
    if (!only.empty() && only != std::to_string(READERS[r])) continue;
    for (int i = 0; i < repeats; ++i)
      for (auto [subject, figures] : pair(i)) measure_links(*subject, r, rounds, *figures);
  }
  for (int c = 0; c < 2; ++c) {
    if (!only.empty() && only != "get") continue;
    for (int i = 0; i < repeats; ++i)
      for (auto [subject, figures] : pair(i)) measure_gets(*subject, c, *figures);
  }

  if (only.empty() || only == "upload") {
    const std::string body(vantro::UPDATE_BODY_LIMIT, 'u');
    for (int i = 0; i < repeats; ++i) {
      std::array<std::tuple<uint16_t, int, Figures*>, 2> turn{
          std::tuple{kit_upload_port, kit_upload_tid, &kit_rounds[i]},
          std::tuple{minimal.port, minimal.tid, &minimal_rounds[i]}};
      if (i % 2) std::swap(turn[0], turn[1]);
      for (auto [port, tid, figures] : turn) measure_upload(port, tid, body, *figures);
    }
  }

  std::printf("| %-44s | %10s | %10s | %5s | unit\n", "case", "link", "minimal", "ratio");
  std::printf("|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str(), std::string(7, '-').c_str());
  const auto& kr = kit_rounds;
  const auto& mr = minimal_rounds;
  for (int r = 0; r < 3; ++r) {
    char what[64];
    std::snprintf(what, sizeof what, "publish -> last of %d readers, p50", READERS[r]);
    row(what, kr, mr, [r](const Figures& f) { return f.latency[r].p50; }, "us");
    std::snprintf(what, sizeof what, "publish -> last of %d readers, p99", READERS[r]);
    row(what, kr, mr, [r](const Figures& f) { return f.latency[r].p99; }, "us");
    std::snprintf(what, sizeof what, "server CPU per publication, %d readers", READERS[r]);
    row(what, kr, mr, [r](const Figures& f) { return f.cpu_per_publication[r]; }, "us");
    std::snprintf(what, sizeof what, "publish() call, %d readers, p50", READERS[r]);
    row(what, kr, mr, [r](const Figures& f) { return f.publish_cost[r].p50; }, "us");
    std::snprintf(what, sizeof what, "publish() call, %d readers, p99", READERS[r]);
    row(what, kr, mr, [r](const Figures& f) { return f.publish_cost[r].p99; }, "us");
  }
  row("GET frame page, 1 client", kr, mr, [](const Figures& f) { return f.gets_per_second[0]; }, "req/s");
  row("GET frame page, 16 clients", kr, mr, [](const Figures& f) { return f.gets_per_second[1]; }, "req/s");
  row("server CPU per GET, 16 clients", kr, mr, [](const Figures& f) { return f.cpu_per_get; }, "us");
  row("wake-ups of an open link, no reader", kr, mr, [](const Figures& f) { return f.idle_wakeups; }, "per s");
  row("upload of 128 MiB, read rate", kr, mr, [](const Figures& f) { return f.upload_mib_per_second; }, "MiB/s");
  row("server CPU per MiB of upload", kr, mr, [](const Figures& f) { return f.upload_cpu_per_mib; }, "ms");
  return 0;
}
