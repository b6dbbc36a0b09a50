// "config.ini" as the program keeps it: the COM port and the baud rate in use, loaded from the file
// and saved to it, with the operator's message when the file cannot be read or written, and the
// rule that a baud rate loaded while the port is open reaches the port at once. A new port number
// waits for the next opening. Runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "config/ConfigFile.h"
#include "config/PortSettings.h"
#include "monitor/LinkFlags.h"
#include "monitor/MessageSink.h"
#include "serial/FramePort.h"

namespace zornik {

// What the file works with. All references must outlive it.
struct PortSettingsParts {
  PortSettings& Settings;  // the values in use; the engine reads them at each scan
  FramePort& Port;
  const LinkFlags& Flags;  // PortOpen: whether a loaded baud rate goes to the port
  MessageSink& Messages;
  // "config.ini" in the current directory, unless a test names another place.
  std::filesystem::path Path = kConfigFileName;
};

class PortSettingsFile {
 public:
  explicit PortSettingsFile(const PortSettingsParts& parts);

  // Reads the file into Settings (numbers it does not hold keep their values) and, while the port
  // is open, gives the port the baud rate. False, with the message and nothing changed, when the
  // file cannot be read.
  bool Load();

  // Writes the operator's two choices (item indexes; -1 for none: the value in use is kept, see
  // SavedIndex), then loads the file again (Load). True when the file was written, whether or not
  // it could then be read. False, with the message, when it cannot be written: the file and
  // Settings stay as they were.
  bool Save(std::int32_t portSelection, std::int32_t baudSelection);

  const PortSettings& Settings() const { return parts_.Settings; }

 private:
  PortSettingsParts parts_;
};

}  // namespace zornik
