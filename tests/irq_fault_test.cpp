// Interrupt faults: a storm of pulses on the card's IRQ line and spurious interrupts from the
// 8259A pair. First their mechanics on the chips and the bench, then orvane's four tests under
// each of them: same outcome, handlers that find nothing leave the card alone, and the
// controllers, vector and channels left as without the fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bench.h"
#include "sim/pic8259.h"
#include "tests/bench_fixture.h"
#include "tools/benchsim/options.h"

namespace {

using sim::Bench;
using sim::BenchConfig;
using sim::InterruptFaults;
using sim::kMicro;
using sim::PicPair;

using namespace testing_bench;

// ---------------------------------------------------------------------------------------------
// Glitches on the controllers' inputs

TEST(IrqFaultGlitch, MasterGlitchGivesIr7WithNothingInService) {
  PicPair pics(0x00, 0x00);
  ASSERT_TRUE(pics.glitch(false));
  EXPECT_TRUE(pics.intr());
  EXPECT_EQ(pics.master_irr(), 0) << "no request is latched behind the noise";
  // The master's vectors start at 08h, so IR7 gives 08h + 7 = 0Fh. A real IRQ 7 has the same
  // vector; only last_irq() and the in-service bits tell the two apart.
  EXPECT_EQ(pics.acknowledge(), 0x0F);
  EXPECT_EQ(pics.last_irq(), -1);
  EXPECT_EQ(pics.master_isr(), 0);
  EXPECT_EQ(pics.slave_isr(), 0);
  EXPECT_FALSE(pics.intr()) << "the acknowledge takes the glitch away";
}

TEST(IrqFaultGlitch, SlaveGlitchLeavesTheCascadeInServiceUntilTheMasterEoi) {
  PicPair pics(0x00, 0x00);
  ASSERT_TRUE(pics.glitch(true));
  EXPECT_TRUE(pics.intr());
  // The slave's vectors start at 70h, so its IR7 gives 77h. The master saw an ordinary cascade
  // request and holds bit 2 (04h) in service, while the slave has nothing in service. A handler
  // therefore owes the master an EOI and the slave none.
  EXPECT_EQ(pics.acknowledge(), 0x77);
  EXPECT_EQ(pics.last_irq(), -1);
  EXPECT_EQ(pics.master_isr(), 0x04);
  EXPECT_EQ(pics.slave_isr(), 0x00);
  EXPECT_FALSE(pics.intr());

  // Until the master's EOI every slave line and IRQ 3..7 wait; IRQ 1 still passes.
  pics.set_irq(5, true);
  // IRQ 9 arrives through the cascade, the level already in service, and IRQ 5 ranks below it, so
  // neither raises INT.
  pics.set_irq(9, true);
  EXPECT_FALSE(pics.intr());
  pics.set_irq(1, true);
  EXPECT_EQ(pics.acknowledge(), 0x09);
  // A non-specific EOI ends the highest level in service. The master holds 06h here, IRQ 1 and the
  // cascade, so the first EOI leaves 04h and the second 00h.
  pics.out(kMasterCommand, kEoi);  // IRQ 1's
  pics.out(kMasterCommand, kEoi);  // the cascade's
  EXPECT_EQ(pics.master_isr(), 0x00);
  // With both requests waiting, IRQ 9 goes first (70h + 1), because the cascade ranks as level 2,
  // ahead of IRQ 5.
  EXPECT_EQ(pics.acknowledge(), 0x71);
}

TEST(IrqFaultGlitch, PassesOnlyWhereALineCouldRaiseInt) {
  struct Case {
    const char *what;
    uint8_t master_imr, slave_imr;
    int in_service;  // an IRQ acknowledged first, -1 none
    // What glitch(false) and glitch(true) must return with these masks and this level in service.
    bool master_passes, slave_passes;
  };
  // A glitch needs some open line ranking above whatever is in service, not IR7 itself. With the
  // BIOS's masks B8h leaves IRQ 0, 1, 2 and 6 open and 9Dh leaves IRQ 9, 13 and 14, so both chips
  // let it through although IR7 is masked on each.
  const Case cases[] = {
      {"all unmasked", 0x00, 0x00, -1, true, true},
      {"all masked", 0xFF, 0xFF, -1, false, false},
      {"the BIOS's masks", 0xB8, 0x9D, -1, true, true},
      {"master only IR2 open: the cascade is no line of its own", 0xFB, 0x00, -1, false, true},
      {"master IR2 masked", 0x04, 0x00, -1, true, false},
      {"slave all masked", 0x00, 0xFF, -1, true, false},
      {"IRQ 0 in service holds off every level", 0x00, 0x00, 0, false, false},
      {"IRQ 1 in service holds off the cascade, not IRQ 0", 0x00, 0x00, 1, true, false},
      {"IRQ 5 in service leaves higher levels open", 0x00, 0x00, 5, true, true},
      {"IRQ 12 in service holds off the cascade", 0x00, 0x00, 12, true, false},
  };
  for (const Case &c : cases) {
    for (const bool slave : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (slave ? ", slave" : ", master"));
      PicPair pics(0x00, 0x00);
      if (c.in_service >= 0) {
        pics.set_irq(c.in_service, true);
        // 0Fh would mean that the acknowledge found no request, and the case would then run with
        // nothing in service.
        ASSERT_NE(pics.acknowledge(), 0x0F);
      }
      // The masks are written only after the acknowledge, so they cannot keep the in-service IRQ
      // from being taken first.
      pics.out(kMasterData, c.master_imr);
      pics.out(kSlaveData, c.slave_imr);
      const bool passes = slave ? c.slave_passes : c.master_passes;
      EXPECT_EQ(pics.glitch(slave), passes);
      // No other request is waiting, so INT shows the glitch alone: a refused one must leave
      // nothing pending.
      EXPECT_EQ(pics.intr(), passes);
    }
  }
}

TEST(IrqFaultGlitch, MaskingTakesAWaitingGlitchAway) {
  for (const bool slave : {false, true}) {
    SCOPED_TRACE(slave ? "slave" : "master");
    PicPair pics(0x00, 0x00);
    ASSERT_TRUE(pics.glitch(slave));
    // Masking every input of the chip that carries the glitch is enough; for the slave the
    // master's cascade input stays open.
    pics.out(slave ? kSlaveData : kMasterData, 0xFF);
    EXPECT_FALSE(pics.intr());
    pics.out(slave ? kSlaveData : kMasterData, 0x00);
    EXPECT_FALSE(pics.intr()) << "unmasking again brings nothing back";
  }
}

TEST(IrqFaultGlitch, ARealRequestIsServedAheadOfTheGlitchAndTakesItAway) {
  PicPair pics(0x00, 0x00);
  ASSERT_TRUE(pics.glitch(false));
  pics.set_irq(5, true);
  EXPECT_EQ(pics.acknowledge(), 0x0D);
  EXPECT_EQ(pics.last_irq(), 5);
  EXPECT_EQ(pics.master_isr(), 0x20);
  // IRQ 5 in service still leaves levels 0 to 4 open, so a glitch that had survived the
  // acknowledge would raise INT here.
  EXPECT_FALSE(pics.intr());
}

// ---------------------------------------------------------------------------------------------
// The default handler on the bench

BenchConfig open_bench(int irq) {
  // With both masks open, only priority and the in-service bits can hold an interrupt back, and
  // the tests need not unmask anything first.
  BenchConfig config;
  config.irq = irq;
  config.master_imr = 0x00;
  config.slave_imr = 0x00;
  return config;
}

// A byte waiting in COM1 with its received-data interrupt enabled: the card's line goes high.
void card_request(Bench &bench) {
  // COM1 sits at 300h, so 301h is its interrupt enable register. The line stays high until the
  // byte is read from 300h.
  bench.port_out(0x301, 0x01);
  bench.card().uart(1).receive(0x41);
}

// The test plays the processor: it acknowledges, then hands vector and line to
// unexpected_interrupt(), which must send the EOIs and keep the counts. Each case makes two passes
// on one bench, the first with the card's vector as it was at the start and the second with it
// changed, so each of the two card counters ends at 1 and the total at 2.
TEST(IrqFaultDefaultHandler, EndsWhatIsInServiceAndCountsItByLine) {
  struct Case {
    const char *what;
    int card_irq;
    int glitch;  // -1: a real request of the card; 0: a master glitch; 1: a slave glitch
    int counted_irq;
    bool spurious;
  };
  const Case cases[] = {
      {"IRQ 5", 5, -1, 5, false},          {"IRQ 15", 15, -1, 15, false},
      {"IRQ 10", 10, -1, 10, false},       {"spurious IRQ 7", 5, 0, 7, true},
      {"spurious IRQ 15", 5, 1, 15, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench(open_bench(c.card_irq));
    for (const bool hooked : {false, true}) {
      // What counts is the card's own vector, whichever line interrupted: a spurious IRQ 7 is
      // counted as card_hooked although the card is on IRQ 5. No code runs at this address, since
      // no program is loaded.
      if (hooked) bench.set_vector(bench.card_vector(), 0x10000100);
      if (c.glitch < 0) {
        card_request(bench);
      } else {
        ASSERT_TRUE(bench.pic().glitch(c.glitch == 1));
      }
      int line = 0;
      const uint8_t vector = bench.acknowledge(&line);
      // A spurious interrupt comes back as line -1, so the IRQ it is counted under can only come
      // from the vector: 0Fh gives 7, 77h gives 15.
      ASSERT_EQ(line, c.spurious ? -1 : c.counted_irq);
      bench.unexpected_interrupt(vector, line);
      // After a slave glitch the cascade bit is still set in the master, so this fails unless the
      // default handler sends the master its EOI.
      EXPECT_EQ(bench.pic().master_isr(), 0);
      EXPECT_EQ(bench.pic().slave_isr(), 0);
      // Without this read the line would stay high, and the second pass would have no rising edge
      // to request an interrupt with.
      if (c.glitch < 0) (void)bench.port_in(0x300);  // the byte read: the line falls
    }
    const Bench::Unexpected &u = bench.unexpected(c.counted_irq);
    EXPECT_EQ(u.card_not_hooked, 1u);
    EXPECT_EQ(u.card_hooked, 1u);
    EXPECT_EQ(u.spurious, c.spurious ? 2u : 0u);
    EXPECT_EQ(bench.unexpected_interrupts(), 2u);
  }
}

// A cascade left in service would hold off IRQ 5, which ranks below level 2. The card's request
// gets through only because the default handler ended the cascade.
TEST(IrqFaultDefaultHandler, ASpuriousIrq15AtTheBiosDoesNotHoldOffTheCard) {
  Bench bench(open_bench(5));
  TraceRecorder trace;
  bench.add_trace_observer(&trace);
  ASSERT_TRUE(bench.pic().glitch(true));
  int line = 0;
  const uint8_t vector = bench.acknowledge(&line);
  bench.trace_irq(line);
  bench.unexpected_interrupt(vector, line);
  card_request(bench);
  EXPECT_TRUE(bench.intr());
  EXPECT_EQ(bench.acknowledge(&line), 0x0D);
  ASSERT_FALSE(trace.events.empty());
  // The leading 0 is the event's time: the clock has not moved. The trace names IRQ 15 although
  // the acknowledge reported line -1.
  EXPECT_EQ(benchsim::format_trace_event(trace.events.front()), "0 irq 15 spurious");
}

// ---------------------------------------------------------------------------------------------
// The storm on the card's line

BenchConfig storm_bench(uint8_t master_imr) {
  BenchConfig config = open_bench(5);
  config.master_imr = master_imr;
  // Pulses are due at 200, 400, 600 us and so on; one that is not acknowledged lasts 100 us.
  config.irq_faults.storm_period = 200 * kMicro;
  return config;
}

TEST(IrqFaultStorm, APulseRisesEachPeriodAndEndsAtTheAcknowledge) {
  Bench bench(storm_bench(0x00));
  // The clock counts nanoseconds, so this is the last instant before the pulse is due.
  bench.clock().advance_to(200 * kMicro - 1);
  EXPECT_FALSE(bench.card().irq());
  bench.clock().advance_to(200 * kMicro);
  EXPECT_TRUE(bench.card().irq());
  ASSERT_TRUE(bench.intr());
  int line = 0;
  EXPECT_EQ(bench.acknowledge(&line), 0x0D);
  EXPECT_EQ(line, 5);
  EXPECT_FALSE(bench.card().irq());
  // Without the EOI IRQ 5 would remain in service, and the pulse at 400 us would raise the card's
  // line but not INT.
  bench.port_out(kMasterCommand, kEoi);
  bench.clock().advance_to(400 * kMicro);
  EXPECT_TRUE(bench.card().irq());
  EXPECT_TRUE(bench.intr());
}

TEST(IrqFaultStorm, APulseNobodyTakesEndsAfterHalfAPeriod) {
  // The mask keeps INT down, so no acknowledge can end the pulse early and it runs its full time,
  // from 200 to 300 us.
  Bench bench(storm_bench(0x20));  // IRQ 5 masked
  bench.clock().advance_to(300 * kMicro - 1);
  EXPECT_TRUE(bench.card().irq());
  bench.clock().advance_to(300 * kMicro);
  EXPECT_FALSE(bench.card().irq());
  // The controller drops a request whose line falls before the acknowledge, so opening the mask
  // afterwards must bring no interrupt.
  bench.port_out(kMasterData, 0x00);
  EXPECT_FALSE(bench.intr()) << "the request went with the pulse";
}

TEST(IrqFaultStorm, NeverPulsesWhileASourceHoldsTheLine) {
  Bench bench(storm_bench(0x20));
  card_request(bench);
  bench.clock().advance_to(250 * kMicro);
  // irq() would be true here because of the waiting byte, so the pulse is asked for by itself. At
  // 250 us a pulse due at 200 us would still be up.
  EXPECT_FALSE(bench.card().storm_pulse());
  (void)bench.port_in(0x300);
  EXPECT_FALSE(bench.card().irq());
  bench.clock().advance_to(400 * kMicro);
  // The storm goes on once the source is gone: the pulse skipped at 200 us is not made up, and the
  // next comes at its usual time, 400 us.
  EXPECT_TRUE(bench.card().storm_pulse());
}

// The request was latched by the pulse's edge and the source adds none of its own. If the line
// dipped when the pulse ended, the byte in COM1 would lose its interrupt. The two passes end the
// pulse in the two possible ways, by timeout and by acknowledge.
TEST(IrqFaultStorm, ASourceRisingUnderAPulseKeepsItsRequest) {
  for (const bool masked : {true, false}) {
    SCOPED_TRACE(masked ? "masked, the pulse times out" : "taken while the source is up");
    Bench bench(storm_bench(masked ? 0x20 : 0x00));
    bench.clock().advance_to(210 * kMicro);
    ASSERT_TRUE(bench.card().storm_pulse());
    card_request(bench);  // no edge: the line is high already
    if (masked) {
      // 350 us lies after this pulse's end at 300 us and before the next at 400 us, so only the
      // source can be holding the line.
      bench.clock().advance_to(350 * kMicro);
      EXPECT_FALSE(bench.card().storm_pulse());
      bench.port_out(kMasterData, 0x00);
    }
    int line = 0;
    ASSERT_TRUE(bench.intr());
    EXPECT_EQ(bench.acknowledge(&line), 0x0D);
    // The handler that runs now finds the source up, and its read lets the line fall.
    EXPECT_TRUE(bench.card().irq());
    // 302h is COM1's interrupt identification register; 04h in its low four bits means received
    // data, so the handler does not mistake this run for an empty one.
    EXPECT_EQ(bench.port_in(0x302) & 0x0F, 0x04);
    (void)bench.port_in(0x300);
    EXPECT_FALSE(bench.card().irq());
  }
}

TEST(IrqFaultStorm, NeverComesWithNoCardFitted) {
  BenchConfig config = storm_bench(0x00);
  config.card_fitted = false;
  Bench bench(config);
  bench.clock().advance_to(1000 * kMicro);
  EXPECT_FALSE(bench.intr());
}

TEST(IrqFaultSpurious, GlitchesComeEachPeriodOnTheChipsChosen) {
  struct Case {
    InterruptFaults::Spurious which;
    std::vector<uint8_t> vectors;  // of the first four periods
  };
  using S = InterruptFaults::Spurious;
  // With both chips chosen the glitches alternate, beginning with the master.
  const Case cases[] = {
      {S::kMaster, {0x0F, 0x0F, 0x0F, 0x0F}},
      {S::kSlave, {0x77, 0x77, 0x77, 0x77}},
      {S::kBoth, {0x0F, 0x77, 0x0F, 0x77}},
  };
  for (const Case &c : cases) {
    BenchConfig config = open_bench(5);
    config.irq_faults.spurious = c.which;
    config.irq_faults.spurious_period = 100 * kMicro;
    Bench bench(config);
    std::vector<uint8_t> seen;
    for (int period = 1; period <= 4; ++period) {
      bench.clock().advance_to(period * 100 * kMicro);
      ASSERT_TRUE(bench.intr()) << period;
      int line = 0;
      const uint8_t vector = bench.acknowledge(&line);
      EXPECT_EQ(line, -1);
      // The default handler's EOI matters between periods: a cascade still in service after a
      // slave glitch would keep the next slave glitch from passing.
      bench.unexpected_interrupt(vector, line);
      seen.push_back(vector);
    }
    EXPECT_EQ(seen, c.vectors);
  }
}

// ---------------------------------------------------------------------------------------------
// The fault words

TEST(IrqFaultOptions, StormAndSpuriousWordsAreReadAndBadOnesRefused) {
  using S = InterruptFaults::Spurious;
  struct Case {
    std::string word;
    sim::Nanos storm;
    S spurious;
  };
  // A storm without a number takes 200 us. The longest period accepted is 1000000 us; one more is
  // refused below.
  const Case cases[] = {
      {"irq-storm", 200 * kMicro, S::kNone},
      {"irq-storm:35", 35 * kMicro, S::kNone},
      {"irq-storm:1000000", 1000000 * kMicro, S::kNone},
      {"spurious", 0, S::kBoth},
      {"spurious:7", 0, S::kMaster},
      {"spurious:15", 0, S::kSlave},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    BenchConfig config;
    EXPECT_EQ(benchsim::add_fault(c.word, config), std::nullopt);
    EXPECT_EQ(config.irq_faults.storm_period, c.storm);
    EXPECT_EQ(config.irq_faults.spurious, c.spurious);
    // The spurious words carry no period of their own, so either chip or both get 200 us, and a
    // storm word must leave this field at 0.
    EXPECT_EQ(config.irq_faults.spurious_period, c.spurious == S::kNone ? 0 : 200 * kMicro);
  }
  // An empty number, periods too short and too long, trailing characters, a missing colon and an
  // unknown IRQ: each must return a message instead of being read in part.
  for (const std::string bad : {"irq-storm:", "irq-storm:1", "irq-storm:1000001", "irq-storm:2x",
                                "irq-storm5", "spurious:", "spurious:8", "spurious:7:7"}) {
    BenchConfig config;
    EXPECT_NE(benchsim::add_fault(bad, config), std::nullopt) << bad;
  }
  BenchConfig config;
  const std::string message = benchsim::add_fault("nonsense", config).value_or("");
  EXPECT_NE(message.find("irq-storm[:US]"), std::string::npos) << message;
  EXPECT_NE(message.find("spurious[:7|:15]"), std::string::npos) << message;
  EXPECT_NE(message.find("rk-bad:C.L=V"), std::string::npos) << message;
}

// ---------------------------------------------------------------------------------------------
// orvane's tests under the faults, on both targets

// A test setup that passes or fails without a fault.
struct TestSetup {
  std::string name;
  std::vector<std::string> bench;
  std::string key;
  // The text expected on screen row 15, the same with and without the fault.
  std::string outcome;
  std::vector<int> channels;  // the channels the test used: IER must be 0 after it
  // What the handler writes in a run that found nothing, before its two EOIs: the RK check's
  // handler looks at no source and always writes its acknowledge to RK channel 3.
  std::vector<std::string> idle_writes;
};

struct Fault {
  std::string name;
  std::vector<std::string> words;
  // The card's IRQ in both runs, which is also the one passed to orvane on its command line; the
  // two must agree.
  int irq;
  // Whether the fault's interrupts arrive on the card's vector, so that the program's handler is
  // called more often than in the baseline.
  bool reaches_the_handler;
};

struct Case {
  TestSetup setup;
  Fault fault;
};

// GoogleTest finds this by its name and prints the case with it; otherwise it would dump the
// structure's bytes.
void PrintTo(const Case &c, std::ostream *os) {
  *os << c.setup.name << c.fault.name;
}

// Written as format_trace_event() gives them, less the time, and compared as whole strings in this
// order.
const std::vector<std::string> kRkIdle = {"out 0x335 0xF0", "out 0x335 0x00"};

// Setups that fail are here as well as those that pass, since a fault must not turn a timeout into
// a pass or into another message. Channels lie eight ports apart from 300h, so 328 is COM6. A dead
// COM1 stops the test at its first pair, hence only channels 1 and 2.
const TestSetup kSetups[] = {
    {"Rs232", kAllRs232, "1", kPassed, {1, 2, 3, 4, 5, 6}, {}},
    {"Rs232DeadChannel",
     with(kAllRs232, {"--fault", "dead:COM1"}),
     "1",
     pair_timeout("300", "308"),
     {1, 2},
     {}},
    {"Rs422", {"--plug", "rs422-56"}, "2", kPassed, {5, 6}, {}},
    {"Rs422WithoutItsPlug", {"--plug", "rs232-56"}, "2", pair_timeout("320", "328"), {5, 6}, {}},
    {"Rs485", {"--mode56", "rs485"}, "3", kPassed, {5, 6}, {}},
    {"Rs485DeadChannel",
     {"--mode56", "rs485", "--fault", "dead:COM6"},
     "3",
     echo_timeout("328"),
     {5, 6},
     {}},
    {"Rk", {"--plug", "x3"}, "4", kPassed, {}, kRkIdle},
    {"RkWithoutChannelThreeWires", {"--plug", "x3-no-ch3"}, "4", kRkFailed, {}, kRkIdle},
};

// Spurious interrupts come on IRQ 7 and 15 in turn. With the card on either, they reach the
// program's handler on that vector; with the card on 5, both go to default handlers and the
// handler's call count must not change.
const Fault kFaults[] = {
    {"UnderAStorm", {"--fault", "irq-storm"}, 5, true},
    {"UnderSpuriousIrqsWithTheCardOn7", {"--fault", "spurious", "--card", "300:7"}, 7, true},
    {"UnderSpuriousIrqsWithTheCardOn15", {"--fault", "spurious", "--card", "300:15"}, 15, true},
    {"UnderSpuriousIrqsWithTheCardOn5", {"--fault", "spurious"}, 5, false},
};

// Every setup under every fault: 8 x 4 = 32 cases.
std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const TestSetup &s : kSetups) {
    for (const Fault &f : kFaults)
      cases.push_back({s, f});
  }
  return cases;
}

// The baseline differs from the faulted run by the fault alone. The words of a fault that moves
// the card also carry its --card option, so when they are left out the card has to be moved here.
// IRQ 5 needs no option.
TracedRun run_setup(const TestSetup &setup, const Fault &fault, bool with_fault) {
  std::vector<std::string> words = setup.bench;
  if (with_fault) {
    words = with(words, fault.words);
  } else if (fault.irq != 5) {
    words = with(words, {"--card", "300:" + std::to_string(fault.irq)});
  }
  // The one key starts the test; when the program then asks for another, the run ends with
  // kNoKeysLeft, which the caller checks.
  words = with(words, {"--keys", setup.key, "--time-limit", "400", "orvane", "300",
                       std::to_string(fault.irq)});
  return run(scenario(words), with_fault);  // the trace recorded, not written out
}

// One run of the program's handler in the trace: from the interrupt to the master's EOI.
struct HandlerRun {
  std::vector<sim::TraceEvent> events;  // between the two
  bool found_something;
};

// The handler runs on the card's vector while the program had it hooked. A run found something
// when a channel's IIR showed received data (the RS handlers read it first, and only then touch
// the channel); the RK handler reads nothing that tells.
std::vector<HandlerRun> handler_runs(const TracedRun &r, int irq, uint16_t base) {
  const Bench &bench = *r.bench;
  std::vector<HandlerRun> runs;
  // Follows the vector through the trace: setting it to anything but its starting value hooks it,
  // and putting that value back unhooks it.
  bool hooked = false;
  // Points into runs, which may move when it grows; that is harmless only because the pointer is
  // set again right after each push_back.
  HandlerRun *open = nullptr;
  for (const sim::TraceEvent &e : r.trace) {
    if (e.kind == sim::TraceEvent::kSetVec && e.a == bench.card_vector()) {
      hooked = e.b != bench.vector_at_start(bench.card_vector());
    }
    if (e.kind == sim::TraceEvent::kIrq) {
      EXPECT_EQ(open, nullptr) << "an interrupt inside a handler run at " << e.time;
      if (hooked && e.a == irq) {
        runs.push_back({{}, false});
        open = &runs.back();
      }
      continue;
    }
    if (open == nullptr) continue;
    // The handler sends the slave's EOI first, so that write is kept among the run's events, while
    // this one closes the run and is left out.
    if (e.kind == sim::TraceEvent::kOut && e.a == kMasterCommand) {
      open = nullptr;
      continue;
    }
    open->events.push_back(e);
    // Six channels of eight ports cover base to base + 2Fh, and offset 2 in each is the IIR. For
    // example 31Ah is 1Ah = 26 past 300h, and 26 % 8 = 2: COM4.
    const bool iir = e.a >= base && e.a < base + 0x30 && (e.a - base) % 8 == 2;
    if (e.kind == sim::TraceEvent::kIn && iir && (e.b & 0x0F) == 0x04) {
      open->found_something = true;
    }
  }
  EXPECT_EQ(open, nullptr) << "a handler run without its EOI";
  return runs;
}

class IrqFaults : public ::testing::TestWithParam<Case> {};

TEST_P(IrqFaults, LeaveEachOutcomeAsItIsAndNothingBehind) {
  const TestSetup &setup = GetParam().setup;
  const Fault &fault = GetParam().fault;
  // Run first, so that a setup that does not give its outcome even without the fault stops the
  // test here and is not blamed on the fault.
  const auto baseline = run_setup(setup, fault, false);
  ASSERT_EQ(baseline.reason, sim::EndReason::kNoKeysLeft);
  ASSERT_EQ(row_text(*baseline.bench, 15), setup.outcome) << "the setup without the fault";

  const auto r = run_setup(setup, fault, true);
  ASSERT_EQ(r.reason, sim::EndReason::kNoKeysLeft);
  const Bench &b = *r.bench;
  EXPECT_EQ(row_text(b, 15), setup.outcome);
  if (fault.reaches_the_handler) {
    EXPECT_GT(r.handler_calls, baseline.handler_calls);
  } else {
    EXPECT_EQ(r.handler_calls, baseline.handler_calls);
  }

  EXPECT_EQ(b.vector(b.card_vector()), b.vector_at_start(b.card_vector()));
  EXPECT_EQ(b.pic().master_imr(), 0x00);
  EXPECT_EQ(b.pic().slave_imr(), 0x00);
  EXPECT_EQ(b.pic().master_isr(), 0x00);
  EXPECT_EQ(b.pic().slave_isr(), 0x00);
  for (int com : setup.channels)
    EXPECT_EQ(b.card().uart(com).ier(), 0) << "COM" << com;
  EXPECT_EQ(b.unexpected(fault.irq).card_hooked, 0u)
      << "the card's line reached a default handler while the test had it hooked";

  // A run that found nothing read card ports only, wrote what the setup allows, then its EOIs.
  uint64_t idle_runs = 0;
  for (const HandlerRun &run : handler_runs(r, fault.irq, 0x300)) {
    if (run.found_something) continue;
    ++idle_runs;
    std::vector<std::string> writes;
    for (const sim::TraceEvent &e : run.events) {
      std::string line = benchsim::format_trace_event(e);
      // Drops the time, up to the first space, so that runs at different moments compare equal.
      line = line.substr(line.find(' ') + 1);
      if (e.kind == sim::TraceEvent::kIn) {
        EXPECT_TRUE(b.card().decodes(e.a)) << line;
      } else {
        // Anything that is not a port read lands here, so an unexpected event of another kind also
        // makes the comparison fail.
        writes.push_back(line);
      }
    }
    std::vector<std::string> expected = setup.idle_writes;
    expected.push_back("out 0xA0 0x20");  // the slave's EOI
    EXPECT_EQ(writes, expected) << "a run at " << run.events.front().time / kMicro << " us";
    // Later idle runs would most likely repeat the same mismatch, so one report is enough.
    if (writes != expected) break;
  }
  // Guards the loop above: without an idle run it would have compared nothing and passed.
  if (fault.reaches_the_handler) {
    EXPECT_GT(idle_runs, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, IrqFaults, ::testing::ValuesIn(all_cases()),
                         [](const auto &info) {
                           // GoogleTest wants unique names of letters, digits and underscores, so
                           // setup and fault names must keep to these, as in Rs232UnderAStorm.
                           return info.param.setup.name + info.param.fault.name;
                         });

}  // namespace
