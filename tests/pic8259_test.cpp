#include "sim/pic8259.h"

#include <gtest/gtest.h>

#include "tests/bench_fixture.h"

namespace sim {
namespace {

using testing_bench::kEoi;
using testing_bench::kMasterCommand;
using testing_bench::kMasterData;
using testing_bench::kSlaveCommand;
using testing_bench::kSlaveData;

// Both controllers with every line enabled; counts the changes of INT that the CPU would see.
class PicPairTest : public ::testing::Test {
 protected:
  PicPairTest() {
    pics.on_intr_change = [this] {
      ++intr_changes;
      EXPECT_NE(pics.intr(), last_intr) << "called without a change";
      last_intr = pics.intr();
    };
  }

  void eoi_master() { pics.out(kMasterCommand, kEoi); }
  void eoi_slave() { pics.out(kSlaveCommand, kEoi); }
  void pulse(int irq) {
    pics.set_irq(irq, false);
    pics.set_irq(irq, true);
  }

  PicPair pics{0x00, 0x00};
  int intr_changes = 0;
  bool last_intr = false;
};

TEST(PicPairBios, StartsWithTheMasksGivenAndTheAtVectors) {
  PicPair pics(0xB8, 0x9D);
  EXPECT_EQ(pics.master_imr(), 0xB8);
  EXPECT_EQ(pics.slave_imr(), 0x9D);
  EXPECT_EQ(pics.in(kMasterData), 0xB8);
  EXPECT_EQ(pics.in(kSlaveData), 0x9D);
  EXPECT_EQ(pics.master().vector_base(), 0x08);
  EXPECT_EQ(pics.slave().vector_base(), 0x70);
  EXPECT_FALSE(pics.intr());

  // IRQ 5 is masked at start (master bit 5), IRQ 9 is not (slave bit 1, through master IR2).
  pics.set_irq(5, true);
  EXPECT_FALSE(pics.intr());
  pics.set_irq(9, true);
  ASSERT_TRUE(pics.intr());
  EXPECT_EQ(pics.acknowledge(), 0x71);
  EXPECT_EQ(pics.last_irq(), 9);
}

TEST(PicPairPorts, DecodesOnlyTheFourControllerPorts) {
  for (uint16_t port : {kMasterCommand, kMasterData, kSlaveCommand, kSlaveData})
    EXPECT_TRUE(PicPair::decodes(port)) << port;
  for (uint16_t port : {0x1F, 0x22, 0x9F, 0xA2, 0x120, 0x321}) {
    EXPECT_FALSE(PicPair::decodes(port)) << port;
  }
}

TEST_F(PicPairTest, EveryLineGivesItsVectorAndInServiceBits) {
  struct Case {
    int irq;
    uint8_t vector, master_isr, slave_isr;
  };
  const Case cases[] = {
      {0, 0x08, 0x01, 0},     {1, 0x09, 0x02, 0},     {3, 0x0B, 0x08, 0},
      {4, 0x0C, 0x10, 0},     {5, 0x0D, 0x20, 0},     {6, 0x0E, 0x40, 0},
      {7, 0x0F, 0x80, 0},     {8, 0x70, 0x04, 0x01},  {9, 0x71, 0x04, 0x02},
      {10, 0x72, 0x04, 0x04}, {11, 0x73, 0x04, 0x08}, {12, 0x74, 0x04, 0x10},
      {13, 0x75, 0x04, 0x20}, {14, 0x76, 0x04, 0x40}, {15, 0x77, 0x04, 0x80},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.irq);
    pics.set_irq(c.irq, true);
    ASSERT_TRUE(pics.intr());
    EXPECT_EQ(pics.acknowledge(), c.vector);
    EXPECT_EQ(pics.last_irq(), c.irq);
    EXPECT_EQ(pics.master_isr(), c.master_isr);
    EXPECT_EQ(pics.slave_isr(), c.slave_isr);
    EXPECT_EQ(pics.master_irr(), 0);
    EXPECT_EQ(pics.slave_irr(), 0);
    EXPECT_FALSE(pics.intr());
    if (c.irq >= 8) eoi_slave();
    eoi_master();
    EXPECT_EQ(pics.master_isr(), 0);
    EXPECT_EQ(pics.slave_isr(), 0);
    pics.set_irq(c.irq, false);
  }
}

TEST_F(PicPairTest, BusRequestOnIrq2IsNotWired) {
  pics.set_irq(2, true);
  EXPECT_FALSE(pics.intr());
  EXPECT_EQ(pics.master_irr(), 0);
}

TEST_F(PicPairTest, RisingEdgeLatchesOneRequestAndAHeldLineNoSecond) {
  pics.set_irq(5, true);
  EXPECT_TRUE(pics.intr());
  EXPECT_EQ(intr_changes, 1);
  pics.set_irq(5, true);  // still high: nothing new
  EXPECT_EQ(pics.acknowledge(), 0x0D);
  EXPECT_FALSE(pics.intr());
  eoi_master();
  pics.set_irq(5, true);  // the source reports its level again
  EXPECT_FALSE(pics.intr()) << "a line that stays high must not request again";
  EXPECT_EQ(pics.master_irr(), 0);
  EXPECT_EQ(intr_changes, 2);

  pulse(5);
  EXPECT_TRUE(pics.intr());
  EXPECT_EQ(pics.acknowledge(), 0x0D);
  EXPECT_EQ(intr_changes, 4);
}

TEST_F(PicPairTest, RequestLatchedWhileMaskedIsServedOnUnmaskOnlyIfStillHigh) {
  for (bool drop_before_unmask : {false, true}) {
    SCOPED_TRACE(drop_before_unmask);
    pics.out(kMasterData, 0x20);
    pics.set_irq(5, true);
    EXPECT_FALSE(pics.intr());
    EXPECT_EQ(pics.master_irr(), 0x20) << "the mask does not stop the latch";
    if (drop_before_unmask) pics.set_irq(5, false);
    pics.out(kMasterData, 0x00);
    EXPECT_EQ(pics.intr(), !drop_before_unmask);
    if (!drop_before_unmask) {
      EXPECT_EQ(pics.acknowledge(), 0x0D);
      eoi_master();
    }
    pics.set_irq(5, false);
  }
  // Masking a pending request takes INT down again.
  pics.set_irq(6, true);
  EXPECT_TRUE(pics.intr());
  pics.out(kMasterData, 0x40);
  EXPECT_FALSE(pics.intr());
}

TEST_F(PicPairTest, ServesByFixedPriorityAndALevelInServiceHoldsOffTheLowerOnes) {
  pics.set_irq(5, true);
  pics.set_irq(3, true);
  EXPECT_EQ(pics.acknowledge(), 0x0B) << "IR3 before IR5";
  EXPECT_FALSE(pics.intr()) << "IR5 waits while IR3 is in service";

  pulse(3);  // the same level again: blocked as well
  EXPECT_FALSE(pics.intr());

  pics.set_irq(1, true);  // a higher level nests
  ASSERT_TRUE(pics.intr());
  EXPECT_EQ(pics.acknowledge(), 0x09);
  EXPECT_EQ(pics.master_isr(), 0x0A);

  eoi_master();  // non-specific EOI ends the highest level in service, IR1
  EXPECT_EQ(pics.master_isr(), 0x08);
  EXPECT_FALSE(pics.intr());

  eoi_master();
  EXPECT_EQ(pics.master_isr(), 0x00);
  ASSERT_TRUE(pics.intr());
  EXPECT_EQ(pics.acknowledge(), 0x0B) << "the second IR3 edge was kept";
  eoi_master();
  EXPECT_EQ(pics.acknowledge(), 0x0D);
}

TEST_F(PicPairTest, SpecificEoiClearsOnlyItsLevel) {
  pics.set_irq(4, true);
  pics.acknowledge();
  pics.set_irq(1, true);
  pics.acknowledge();
  ASSERT_EQ(pics.master_isr(), 0x12);
  pics.out(kMasterCommand, 0x60 | 4);
  EXPECT_EQ(pics.master_isr(), 0x02);
}

TEST_F(PicPairTest, SlaveRequestGoesThroughIr2AndEndsWithSlaveThenMasterEoi) {
  pics.set_irq(12, true);
  EXPECT_EQ(pics.slave_irr(), 0x10);
  EXPECT_EQ(pics.master_irr(), 0x04);
  ASSERT_TRUE(pics.intr());
  EXPECT_EQ(pics.acknowledge(), 0x74);
  EXPECT_EQ(pics.last_irq(), 12);
  EXPECT_EQ(pics.master_isr(), 0x04);
  EXPECT_EQ(pics.slave_isr(), 0x10);
  pics.set_irq(12, false);

  // While the cascade is in service, a master line of higher priority still gets through ...
  pics.set_irq(1, true);
  EXPECT_TRUE(pics.intr());
  pics.set_irq(1, false);
  // ... a lower one does not ...
  pics.set_irq(3, true);
  EXPECT_FALSE(pics.intr());
  pics.set_irq(3, false);
  // ... and neither does another slave line, even of higher priority on the slave: the slave
  // raises its INT, but the master holds IR2 until its own EOI (no special fully nested mode).
  pics.set_irq(10, true);
  EXPECT_TRUE(pics.slave().intr());
  EXPECT_FALSE(pics.intr());

  eoi_slave();
  EXPECT_EQ(pics.slave_isr(), 0x00);
  EXPECT_FALSE(pics.intr());
  eoi_master();
  EXPECT_EQ(pics.master_isr(), 0x00);
  ASSERT_TRUE(pics.intr());
  EXPECT_EQ(pics.acknowledge(), 0x72);
  EXPECT_EQ(pics.last_irq(), 10);
}

TEST_F(PicPairTest, RequestGoneBeforeAcknowledgeGivesSpuriousIr7) {
  for (int irq : {5, 11}) {
    SCOPED_TRACE(irq);
    pics.set_irq(irq, true);
    ASSERT_TRUE(pics.intr());
    pics.set_irq(irq, false);
    EXPECT_FALSE(pics.intr());
    EXPECT_EQ(pics.acknowledge(), 0x0F);
    EXPECT_EQ(pics.last_irq(), -1);
    EXPECT_EQ(pics.master_isr(), 0) << "a spurious IR7 sets no in-service bit";
    EXPECT_EQ(pics.slave_isr(), 0);
  }
}

TEST_F(PicPairTest, Ocw3SelectsIrrOrIsrForCommandPortReads) {
  pics.set_irq(4, true);
  pics.acknowledge();
  pics.set_irq(6, true);  // pending behind IR4
  EXPECT_EQ(pics.in(kMasterCommand), 0x40) << "IRR after initialisation";
  pics.out(kMasterCommand, 0x0B);
  EXPECT_EQ(pics.in(kMasterCommand), 0x10);
  EXPECT_EQ(pics.in(kMasterCommand), 0x10) << "the choice stays";
  pics.out(kMasterCommand, 0x0A);
  EXPECT_EQ(pics.in(kMasterCommand), 0x40);
  EXPECT_EQ(pics.in(kMasterData), 0x00);
}

TEST(Pic8259, Icw1RestartsTheChipAndTheIcwsSetTheVectorBase) {
  Pic8259 pic;
  pic.write(0, 0x13);  // edge, single, ICW4 follows
  pic.write(1, 0x20);
  pic.write(1, 0x01);  // ICW4, no ICW3 in single mode
  pic.write(1, 0xFE);  // now OCW1
  EXPECT_EQ(pic.imr(), 0xFE);
  EXPECT_EQ(pic.vector_base(), 0x20);
  EXPECT_FALSE(pic.cascaded(2));

  pic.set_input(0, true);
  pic.set_input(1, true);
  EXPECT_TRUE(pic.intr());
  EXPECT_EQ(pic.acknowledge(), 0);
  EXPECT_EQ(pic.vector(0), 0x20);

  pic.write(0, 0x11);  // again, cascaded, with ICW3 and ICW4
  EXPECT_EQ(pic.imr(), 0x00);
  EXPECT_EQ(pic.isr(), 0x00);
  EXPECT_EQ(pic.irr(), 0x00) << "a line already high must rise again";
  pic.write(1, 0x0F);  // the low bits of ICW2 are the line's
  pic.write(1, 0x04);
  pic.write(1, 0x01);
  EXPECT_EQ(pic.vector_base(), 0x08);
  EXPECT_TRUE(pic.cascaded(2));
  EXPECT_FALSE(pic.intr());
  pic.set_input(1, false);
  pic.set_input(1, true);
  EXPECT_TRUE(pic.intr());

  // A slave's ICW3 is its identity, not a list of cascaded lines.
  Pic8259 slave(false);
  slave.write(0, 0x11);
  slave.write(1, 0x70);
  slave.write(1, 0x02);
  slave.write(1, 0x01);
  EXPECT_FALSE(slave.cascaded(1));
}

}  // namespace
}  // namespace sim
