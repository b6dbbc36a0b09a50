#include "tools/sim/ModbusSlave.h"

#include "protocol/Frames.h"

namespace zornik::sim {

namespace {

std::uint16_t Word(std::span<const std::uint8_t> frame, std::size_t at) {
  return static_cast<std::uint16_t>((frame[at] << 8) | frame[at + 1]);
}

void PutWord(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

Bytes Sealed(Bytes frame) {
  frame.resize(frame.size() + 2);
  PutCrc(frame.data(), frame.size());
  return frame;
}

// A function-16 request checked against the register map: what to write, or the exception.
struct WriteRequest {
  std::uint8_t exception = 0;
  std::uint16_t first = 0;
  std::vector<std::uint16_t> values;
};

WriteRequest ParseWrite(std::span<const std::uint8_t> frame) {
  WriteRequest w;
  constexpr std::size_t kHeader = 7;  // address, function, first, count, byte count
  if (frame.size() < kHeader + 2) {
    w.exception = kIllegalDataValue;
    return w;
  }
  const std::uint16_t first = Word(frame, 2);
  const std::uint16_t count = Word(frame, 4);
  const std::uint8_t byteCount = frame[6];
  if (count < 1 || count > kMaxWriteCount || byteCount != 2 * count ||
      frame.size() != kHeader + byteCount + 2) {
    w.exception = kIllegalDataValue;
    return w;
  }
  const unsigned last = unsigned{first} + count - 1;
  if (!UpsModel::Writable(first) || last > kRegThreshold + 1U) {
    w.exception = kIllegalDataAddress;
    return w;
  }
  w.first = first;
  for (std::size_t i = 0; i < count; ++i) {
    w.values.push_back(Word(frame, kHeader + 2 * i));
  }
  return w;
}

}  // namespace

Bytes ExceptionReply(std::uint8_t address, std::uint8_t function, std::uint8_t code) {
  return Sealed({address, static_cast<std::uint8_t>(function | 0x80), code});
}

Addressee AddresseeOf(std::span<const std::uint8_t> frame, const Units& units) {
  if (frame.size() < kMinFrameLength || frame.size() > kMaxFrameLength ||
      !CrcMatches(frame.data(), frame.size())) {
    return Addressee::kNobody;
  }
  if (frame[0] == kBroadcastAddress) {
    return Addressee::kBroadcast;
  }
  return units.contains(frame[0]) ? Addressee::kUnit : Addressee::kNobody;
}

Bytes AnswerRequest(std::span<const std::uint8_t> frame, UpsModel& unit) {
  const std::uint8_t address = frame[0];
  const std::uint8_t function = frame[1];
  switch (function) {
    case kFunctionReadExceptionStatus: {
      if (frame.size() != kStatusQueryLength) {
        return ExceptionReply(address, function, kIllegalDataValue);
      }
      return Sealed({address, function, unit.StatusByte()});
    }
    case kFunctionReadHoldingRegisters: {
      if (frame.size() != kRegisterReadLength) {
        return ExceptionReply(address, function, kIllegalDataValue);
      }
      const std::uint16_t first = Word(frame, 2);
      const std::uint16_t count = Word(frame, 4);
      if (count < 1 || count > kMaxReadCount) {
        return ExceptionReply(address, function, kIllegalDataValue);
      }
      if (unsigned{first} + count > kRegisterCount) {
        return ExceptionReply(address, function, kIllegalDataAddress);
      }
      const auto regs = unit.Registers();
      Bytes reply{address, function, static_cast<std::uint8_t>(2 * count)};
      for (std::size_t r = first; r < first + count; ++r) {
        PutWord(reply, regs[r]);
      }
      return Sealed(std::move(reply));
    }
    case kFunctionWriteMultipleRegisters: {
      const WriteRequest w = ParseWrite(frame);
      if (w.exception != 0) {
        return ExceptionReply(address, function, w.exception);
      }
      unit.WriteRegisters(w.first, w.values);
      Bytes reply{address, function};
      PutWord(reply, w.first);
      PutWord(reply, static_cast<std::uint16_t>(w.values.size()));
      return Sealed(std::move(reply));
    }
    default:
      return ExceptionReply(address, function, kIllegalFunction);
  }
}

void ApplyBroadcast(std::span<const std::uint8_t> frame, Units& units) {
  if (frame[1] != kFunctionWriteMultipleRegisters) {
    return;
  }
  const WriteRequest w = ParseWrite(frame);
  if (w.exception != 0) {
    return;
  }
  for (auto& [address, unit] : units) {
    unit.WriteRegisters(w.first, w.values);
  }
}

std::optional<Bytes> HandleRequest(std::span<const std::uint8_t> frame, Units& units) {
  switch (AddresseeOf(frame, units)) {
    case Addressee::kUnit:
      return AnswerRequest(frame, units.at(frame[0]));
    case Addressee::kBroadcast:
      ApplyBroadcast(frame, units);
      return std::nullopt;
    case Addressee::kNobody:
      break;
  }
  return std::nullopt;
}

std::size_t ExpectedRequestLength(std::span<const std::uint8_t> head) {
  if (head.size() < 2) {
    return 0;
  }
  switch (head[1]) {
    case 0x07:  // read exception status
    case 0x0B:  // comm event counter
    case 0x0C:  // comm event log
    case 0x11:  // report server id
      return 4;
    case 0x01:  // read coils
    case 0x02:  // read discrete inputs
    case 0x03:  // read holding registers
    case 0x04:  // read input registers
    case 0x05:  // write single coil
    case 0x06:  // write single register
      return 8;
    case 0x0F:  // write multiple coils
    case 0x10:  // write multiple registers
      return head.size() < 7 ? 0 : 9 + std::size_t{head[6]};
    case 0x16:  // mask write register
      return 10;
    case 0x17:  // read/write multiple registers
      return head.size() < 11 ? 0 : 13 + std::size_t{head[10]};
    default:
      return 0;
  }
}

}  // namespace zornik::sim
