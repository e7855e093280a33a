// What the emulated PC's CPU costs per operation, on hand-made guest loops: the floor under the
// figures of the programs' runs. Each loop runs one instruction a million times (and a counter
// and a jump, which the empty loop measures alone): a store to plain memory, with and without code
// on its page, a store and a load on the program's data pages (device memory), and an IN of the
// interval timer, which takes the whole way through the port hook to the bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <unicorn/unicorn.h>

#include "emu/dos_machine.h"
#include "emu/mz_image.h"

namespace {

constexpr uint32_t kLoops = 1'000'000;

// `prefix`, then `body` kLoops times, then the end of the program.
std::vector<uint8_t> loop(const std::vector<uint8_t> &prefix, const std::vector<uint8_t> &body) {
  std::vector<uint8_t> code = prefix;
  // mov ecx, kLoops
  code.insert(code.end(), {0x66, 0xB9, kLoops & 0xFF, (kLoops >> 8) & 0xFF, (kLoops >> 16) & 0xFF,
                           kLoops >> 24});
  code.insert(code.end(), body.begin(), body.end());
  // dec ecx; jnz back to the body
  code.insert(code.end(), {0x66, 0x49, 0x75, static_cast<uint8_t>(-(int)(body.size() + 4))});
  code.insert(code.end(), {0xB8, 0x00, 0x4C, 0xCD, 0x21});  // mov ax, 4C00h; int 21h
  return code;
}

double run_seconds(const std::vector<uint8_t> &code) {
  sim::Bench bench{sim::BenchConfig{}};
  emu::DosMachine machine(bench, {});
  const auto start = std::chrono::steady_clock::now();
  machine.run(emu::build_mz(code), "C:\\T.EXE", "");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same loop on a bare engine with nothing but an IN hook that returns 0 (or no hook): what an
// IN costs Unicorn itself, beside the emulated PC's whole way to the bench's timer.
uint32_t empty_in_hook(uc_engine *, uint32_t, int, void *) {
  return 0;
}

double bare_seconds(const std::vector<uint8_t> &body, bool hook) {
  std::vector<uint8_t> code = loop({}, body);
  code.resize(code.size() - 5);
  code.push_back(0xF4);  // hlt: the engine stops there
  uc_engine *uc = nullptr;
  uc_open(UC_ARCH_X86, UC_MODE_16, &uc);
  uc_mem_map(uc, 0, 0x10000, UC_PROT_ALL);
  uc_mem_write(uc, 0x1000, code.data(), code.size());
  uc_hook h;
  if (hook) {
    uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void *>(empty_in_hook), nullptr, 1, 0,
                UC_X86_INS_IN);
  }
  const auto start = std::chrono::steady_clock::now();
  uc_emu_start(uc, 0x1000, 0x1000 + code.size(), 0, 0);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uc_close(uc);
  return s;
}

// DS at entry is the PSP's segment, 100h paragraphs below the image: [0F0h] is in the PSP's
// page, plain memory without code; [0F00h] is in the image's first page, which holds the code
// (the store is not on the code itself). CS + 100h is the page after the image: a data page.
const std::vector<uint8_t> kPlain = {};
const std::vector<uint8_t> kDataPage = {0x8C, 0xC8, 0x05, 0x00, 0x01, 0x8E, 0xD8};

void BM_GuestOperationCost(benchmark::State &state) {
  const struct {
    const char *name;
    std::vector<uint8_t> prefix, body;
  } cases[] = {
      {"store_plain_ns", kPlain, {0xA3, 0x00, 0x01}},    // mov [100h], ax
      {"store_data_ns", kDataPage, {0xA3, 0x00, 0x01}},  // the same on a data page
      {"load_data_ns", kDataPage, {0xA1, 0x00, 0x01}},   // mov ax, [100h]
      {"in_timer_ns", kPlain, {0xE4, 0x40}},             // in al, 40h
  };
  std::vector<double> empty, each[std::size(cases)], bare_nop, bare_in, bare_in_hooked;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      empty.push_back(run_seconds(loop(kPlain, {0x90})));  // nop
      for (size_t i = 0; i < std::size(cases); ++i)
        each[i].push_back(run_seconds(loop(cases[i].prefix, cases[i].body)));
      bare_nop.push_back(bare_seconds({0x90}, true));
      bare_in.push_back(bare_seconds({0xE4, 0x40}, false));
      bare_in_hooked.push_back(bare_seconds({0xE4, 0x40}, true));
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double base = median(empty);
  state.counters["loop_ns"] = base / kLoops * 1e9;
  for (size_t i = 0; i < std::size(cases); ++i)
    state.counters[cases[i].name] = (median(each[i]) - base) / kLoops * 1e9;
  const double bare_base = median(bare_nop);
  state.counters["in_bare_no_hook_ns"] = (median(bare_in) - bare_base) / kLoops * 1e9;
  state.counters["in_bare_empty_hook_ns"] = (median(bare_in_hooked) - bare_base) / kLoops * 1e9;
}
BENCHMARK(BM_GuestOperationCost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
