#include "serial/ReplyAssembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <random>

#include "protocol/Frames.h"
#include "tests/serial/receiver_cases.h"

namespace zornik {
namespace {

using receiver_cases::Bytes;

// Feeds one step to the assembler the way the receiver does: a new request drops what was
// gathered; a read appends and runs one pass of the rules.
ReplyOutcome Feed(ReplyAssembler& assembler, const receiver_cases::Step& step) {
  if (step.newRequest) {
    return assembler.Discard(step.scanning);
  }
  EXPECT_LE(step.bytes.size(), assembler.Room()) << "a read brings at most the room left";
  receiver_cases::Read(assembler, step.bytes);
  return assembler.ApplyRules(step.scanning);
}

class ReceiverCases : public testing::TestWithParam<receiver_cases::Case> {};

TEST_P(ReceiverCases, EachReadGivesItsOutcome) {
  ReplyAssembler assembler;
  int index = 0;
  for (const receiver_cases::Step& step : GetParam().steps) {
    SCOPED_TRACE(testing::Message() << "step " << index++);
    const ReplyOutcome outcome = Feed(assembler, step);
    if (step.newRequest) {
      EXPECT_EQ(outcome, step.expect);
      EXPECT_EQ(assembler.Count(), 0U);
      continue;
    }
    EXPECT_EQ(outcome.kind, step.expect.kind);
    EXPECT_EQ(outcome, step.expect);
    EXPECT_EQ(assembler.Count(), step.countAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(ReplyAssembler, ReceiverCases,
                         testing::ValuesIn(receiver_cases::AllCases()),
                         [](const testing::TestParamInfo<receiver_cases::Case>& info) {
                           return info.param.name;
                         });

// During a scan, answers that come together in one read: each pass of the rules takes the first
// one out and leaves the rest (a whole answer, or the head of one) for the next pass.
TEST(ReplyAssemblerScan, AnswersInOneReadAreTakenOneAPass) {
  using receiver_cases::Join;
  using receiver_cases::Slice;
  ReplyAssembler assembler;
  receiver_cases::Read(assembler,
                       Join({receiver_cases::kStatusFrom12, receiver_cases::kStatusFrom247,
                             Slice(receiver_cases::kStatusFrom12, 0, 2)}));
  EXPECT_EQ(assembler.ApplyRules(true), receiver_cases::ScanAnswer(12));
  EXPECT_EQ(assembler.Count(), 7U);
  EXPECT_EQ(assembler.ApplyRules(true), receiver_cases::ScanAnswer(247));
  EXPECT_EQ(assembler.Count(), 2U);
  EXPECT_EQ(assembler.ApplyRules(true).kind, ReplyKind::kNone);
  receiver_cases::Read(assembler, Slice(receiver_cases::kStatusFrom12, 2, 3));
  EXPECT_EQ(assembler.ApplyRules(true), receiver_cases::ScanAnswer(12));
  EXPECT_EQ(assembler.Count(), 0U);
  // Outside a scan the same bytes are no status reply: they wait (rule B keeps only five).
  receiver_cases::Read(assembler,
                       Join({receiver_cases::kStatusFrom12, receiver_cases::kStatusFrom247}));
  EXPECT_EQ(assembler.ApplyRules(false).kind, ReplyKind::kNone);
  EXPECT_EQ(assembler.Count(), 10U);
}

// Every way of cutting a reply into two or three reads is recognised once its last byte is in
// (outside a scan, rule B keeps a 5-byte head that fails its checksum).
TEST(ReplyAssemblerSplits, EveryCutOfARegisterReplyIsRecognised) {
  const Bytes& reply = receiver_cases::kRegisters;
  for (std::size_t first = 1; first < reply.size(); ++first) {
    for (std::size_t second = first; second < reply.size(); ++second) {
      SCOPED_TRACE(testing::Message() << "cuts at " << first << " and " << second);
      ReplyAssembler assembler;
      std::vector<Bytes> pieces = {receiver_cases::Slice(reply, 0, first),
                                   receiver_cases::Slice(reply, first, second - first),
                                   receiver_cases::Slice(reply, second, reply.size() - second)};
      ReplyOutcome last;
      for (const Bytes& piece : pieces) {
        if (piece.empty()) {
          continue;
        }
        EXPECT_EQ(last.kind, ReplyKind::kNone);
        receiver_cases::Read(assembler, piece);
        last = assembler.ApplyRules(false);
      }
      EXPECT_EQ(last, receiver_cases::Registers(1));
      EXPECT_EQ(assembler.Count(), 0U);
    }
  }
}

TEST(ReplyAssemblerSplits, EveryCutOfAStatusReplyIsRecognised) {
  for (const bool scanning : {false, true}) {
    for (std::size_t cut = 1; cut < kStatusReplyLength; ++cut) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut << (scanning ? " scanning" : ""));
      const Bytes& reply = receiver_cases::kStatusFrom12;
      ReplyAssembler assembler;
      receiver_cases::Read(assembler, receiver_cases::Slice(reply, 0, cut));
      EXPECT_EQ(assembler.ApplyRules(scanning).kind, ReplyKind::kNone);
      receiver_cases::Read(assembler, receiver_cases::Slice(reply, cut, reply.size() - cut));
      EXPECT_EQ(assembler.ApplyRules(scanning),
                scanning ? receiver_cases::ScanAnswer(12) : receiver_cases::Status(12, 0x01));
    }
  }
}

// Outside a scan, what a pass finds wrong with bytes that make no accepted reply; nothing during a
// scan, after an accepted reply, or once a new request has dropped them.
TEST(ReplyAssemblerFaults, EachPassTellsWhyItsBytesMakeNoReply) {
  using receiver_cases::Join;
  using receiver_cases::Slice;
  Bytes registersGarbled = receiver_cases::kRegisters;
  registersGarbled[10] ^= 0x01;
  struct Case {
    const char* name;
    Bytes bytes;
    bool scanning;
    ReplyFault fault;
    std::size_t countAfter;
  };
  const Case cases[] = {
      {"status reply", receiver_cases::kStatusLoadOn, false, ReplyFault::kNone, 0},
      {"register reply", receiver_cases::kRegisters, false, ReplyFault::kNone, 0},
      {"register reply and noise", Join({receiver_cases::kRegisters, receiver_cases::Filler(3)}),
       false, ReplyFault::kNone, 0},
      {"status head", Slice(receiver_cases::kStatusLoadOn, 0, 4), false, ReplyFault::kNone, 4},
      {"status checksum", receiver_cases::kStatusGarbled, false, ReplyFault::kStatusChecksum, 5},
      {"exception reply", receiver_cases::kException, false, ReplyFault::kOtherFrame, 0},
      {"register head", Slice(receiver_cases::kRegisters, 0, 20), false,
       ReplyFault::kBetweenLengths, 20},
      {"write acknowledgement", receiver_cases::kWriteAck, false, ReplyFault::kBetweenLengths, 8},
      {"register checksum", registersGarbled, false, ReplyFault::kRegisterChecksum, 0},
      {"register function", receiver_cases::kRegistersFunction4, false,
       ReplyFault::kRegisterFunction, 0},
      {"scan: status checksum", receiver_cases::kStatusGarbled, true, ReplyFault::kNone, 0},
      {"scan: exception reply", receiver_cases::kException, true, ReplyFault::kNone, 0},
      {"scan: register function", receiver_cases::kRegistersFunction4, true, ReplyFault::kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyAssembler assembler;
    receiver_cases::Read(assembler, c.bytes);
    assembler.ApplyRules(c.scanning);
    EXPECT_EQ(assembler.Fault(), c.fault);
    EXPECT_EQ(assembler.Count(), c.countAfter);
    assembler.Discard(c.scanning);
    EXPECT_EQ(assembler.Fault(), ReplyFault::kNone);
  }
}

// The buffer never takes more than 255 bytes, however much a read offers.
TEST(ReplyAssemblerRoom, ReadsTakeAtMostTheRoomLeft) {
  ReplyAssembler assembler;
  EXPECT_EQ(assembler.Room(), 255U);
  EXPECT_EQ(assembler.FreeSpace().size(), 255U);

  receiver_cases::Read(assembler, receiver_cases::Filler(36));
  EXPECT_EQ(assembler.Room(), 219U);
  EXPECT_EQ(assembler.FreeSpace().size(), 219U);
  EXPECT_EQ(receiver_cases::Gathered(assembler), receiver_cases::Filler(36));

  EXPECT_EQ(receiver_cases::Read(assembler, receiver_cases::Filler(300, 0x11)), 219U);
  EXPECT_EQ(assembler.Count(), 255U);
  EXPECT_EQ(assembler.Room(), 0U);
  EXPECT_EQ(receiver_cases::Read(assembler, receiver_cases::Filler(1)), 0U);
  EXPECT_EQ(assembler.ApplyRules(false).kind, ReplyKind::kNone);
  EXPECT_EQ(assembler.Count(), 0U);
}

TEST(ReplyAssemblerRoom, CommitCountsWhatAReadPutIntoTheFreeSpace) {
  ReplyAssembler assembler;
  const Bytes& reply = receiver_cases::kStatusLoadOn;
  std::copy(reply.begin(), reply.end(), assembler.FreeSpace().begin());
  assembler.Commit(reply.size());
  EXPECT_EQ(assembler.ApplyRules(false), receiver_cases::Status(1, 0x01));

  receiver_cases::Read(assembler, receiver_cases::Filler(250));
  assembler.Commit(1000);  // more than the room counts as the room
  EXPECT_EQ(assembler.Count(), 255U);
}

TEST(ReplyAssemblerRoom, ALargeReadAfterKeptBytesFillsTheBufferToTheLastByte) {
  ReplyAssembler assembler;
  receiver_cases::Read(assembler, receiver_cases::Slice(receiver_cases::kRegisters, 0, 36));
  EXPECT_EQ(assembler.ApplyRules(false).kind, ReplyKind::kNone);
  Bytes rest = {receiver_cases::kRegisters.back()};
  rest.resize(219, 0xEE);  // the reply's last byte, then as much noise as fits
  EXPECT_EQ(receiver_cases::Read(assembler, rest), 219U);
  EXPECT_EQ(receiver_cases::Gathered(assembler),
            receiver_cases::Join({receiver_cases::Slice(receiver_cases::kRegisters, 0, 36), rest}));
  EXPECT_EQ(assembler.ApplyRules(false), receiver_cases::Registers(1));
  EXPECT_EQ(assembler.Count(), 0U);
}

// The CRC-16/MODBUS of the first n - 2 bytes against the last two, computed with a table (not the
// program's bit-by-bit routine).
bool Checksummed(std::span<const std::uint8_t> bytes, std::size_t n) {
  static const std::array<std::uint16_t, 256> table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i;
      for (int k = 0; k < 8; ++k) {
        c = (c & 1U) != 0 ? (c >> 1) ^ 0xA001U : c >> 1;
      }
      t[i] = static_cast<std::uint16_t>(c);
    }
    return t;
  }();
  if (bytes.size() < n) {
    return false;
  }
  unsigned crc = 0xFFFF;
  for (std::size_t i = 0; i + 2 < n; ++i) {
    crc = (crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFFU];
  }
  return bytes[n - 2] == (crc & 0xFFU) && bytes[n - 1] == (crc >> 8);
}

// What one pass must do with the bytes gathered before it, stated from the frames' side: a
// gathering that is exactly a five-byte frame with a right checksum is that frame (a status reply
// or scan answer with function 07, another frame otherwise); during a scan, five bytes with a
// wrong checksum that begin with an address from 1 to 247 and function 07 are a spoiled answer
// from that address; a gathering of 37 bytes or more whose
// first 37 are a register reply is that reply; nothing else is recognised. A pass keeps all it
// gathered or drops all of it: it drops a recognised five-byte frame, every five bytes during a
// scan, and every gathering of 37 or more.
void CheckPass(std::span<const std::uint8_t> before, bool scanning, const ReplyOutcome& got,
               std::size_t countAfter) {
  ReplyKind want = ReplyKind::kNone;
  const bool frame5 = before.size() == 5 && Checksummed(before, 5);
  if (frame5) {
    want = before[1] != 0x07 ? ReplyKind::kOtherFrame
           : scanning        ? ReplyKind::kScanAnswer
                             : ReplyKind::kStatusReply;
  } else if (before.size() == 5 && scanning && before[0] >= 1 && before[0] <= 247 &&
             before[1] == 0x07) {
    want = ReplyKind::kSpoiledAnswer;
  } else if (before.size() >= 37 && before[1] == 0x03 && Checksummed(before, 37)) {
    want = ReplyKind::kRegisterReply;
  }
  ASSERT_EQ(got.kind, want);
  if (want != ReplyKind::kNone) {
    EXPECT_EQ(got.address, before[0]);
  }
  if (want == ReplyKind::kStatusReply) {
    EXPECT_EQ(got.statusByte, before[2]);
  }
  const bool drops = frame5 || (before.size() == 5 && scanning) || before.size() >= 37;
  EXPECT_EQ(countAfter, drops ? 0U : before.size());
}

// A seeded stream of replies, damaged replies, acknowledgements and noise, cut into reads of any
// size (larger than the buffer too), with requests and scans in between. The driver keeps what
// a read leaves; a request purges it. The assembler must agree with the model at every pass and
// never hold more than 255 bytes, nor more than 36 once a pass is over.
class RandomStream {
 public:
  explicit RandomStream(std::uint32_t seed) : random_(seed) {}

  Bytes NextPiece() {
    switch (Pick(0, 7)) {
      case 0:
      case 1:
        return Frame({Byte(), 0x07, Byte()});
      case 2:
      case 3: {
        Bytes reply = {Byte(), 0x03, 0x20};
        for (int i = 0; i < 32; ++i) {
          reply.push_back(Byte());
        }
        return Frame(std::move(reply));
      }
      case 4:
        return Frame({Byte(), static_cast<std::uint8_t>(0x80 | Pick(1, 0x7F)), Byte()});
      case 5:
        return Frame({Byte(), 0x10, 0x00, Byte(), 0x00, 0x01});
      case 6: {
        Bytes piece = NextPiece();
        piece[static_cast<std::size_t>(Pick(0, static_cast<int>(piece.size()) - 1))] ^=
            static_cast<std::uint8_t>(Pick(1, 255));
        return piece;
      }
      default: {
        Bytes noise(static_cast<std::size_t>(Pick(1, 60)));
        for (auto& b : noise) {
          b = Byte();
        }
        return noise;
      }
    }
  }

  std::size_t ReadSize() {
    const int kind = Pick(0, 9);
    return static_cast<std::size_t>(kind < 6 ? Pick(1, 8) : kind < 9 ? Pick(9, 60) : Pick(61, 400));
  }

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

 private:
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Pick(0, 255)); }

  static Bytes Frame(Bytes body) {
    body.resize(body.size() + 2);
    PutCrc(body.data(), body.size());
    return body;
  }

  std::mt19937 random_;
};

TEST(ReplyAssemblerRandom, RecognisesExactlyTheFramesGathered) {
  // Every outcome, up to the last kind.
  std::array<int, static_cast<std::size_t>(ReplyKind::kSpoiledAnswer) + 1> seen{};
  for (std::uint32_t seed : {1U, 2U, 3U, 20240601U}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    RandomStream stream(seed);
    ReplyAssembler assembler;
    Bytes gathered;                   // what the assembler should hold, kept by the test
    std::deque<std::uint8_t> driver;  // bytes the driver holds
    bool scanning = false;
    for (int round = 0; round < 4000; ++round) {
      const int event = stream.Pick(0, 19);
      if (event == 0) {  // a request goes out: the driver is purged, the reply starts anew
        driver.clear();
        assembler.Discard();
        gathered.clear();
        continue;
      }
      if (event == 1) {
        scanning = !scanning;
        continue;
      }
      const Bytes piece = stream.NextPiece();
      driver.insert(driver.end(), piece.begin(), piece.end());
      while (!driver.empty()) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const std::size_t offered = std::min(stream.ReadSize(), driver.size());
        const Bytes read(driver.begin(), driver.begin() + static_cast<std::ptrdiff_t>(offered));
        const std::size_t taken = receiver_cases::Read(assembler, read);
        ASSERT_EQ(taken, std::min(offered, ReplyAssembler::kCapacity - gathered.size()));
        gathered.insert(gathered.end(), read.begin(), read.begin() + static_cast<long>(taken));
        driver.erase(driver.begin(), driver.begin() + static_cast<std::ptrdiff_t>(taken));
        ASSERT_TRUE(std::ranges::equal(receiver_cases::Gathered(assembler), gathered));

        const ReplyOutcome got = assembler.ApplyRules(scanning);
        CheckPass(gathered, scanning, got, assembler.Count());
        if (testing::Test::HasFatalFailure()) {
          return;
        }
        ASSERT_LE(assembler.Count(), ReplyAssembler::kMostKept);
        if (assembler.Count() == 0) {
          gathered.clear();
        }
        ++seen[static_cast<std::size_t>(got.kind)];
      }
    }
  }
  // The streams reached every outcome.
  for (std::size_t kind = 0; kind < seen.size(); ++kind) {
    EXPECT_GT(seen[kind], 0) << "outcome " << kind << " never came up";
  }
}

}  // namespace
}  // namespace zornik
