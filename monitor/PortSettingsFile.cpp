#include "monitor/PortSettingsFile.h"

#include <optional>
#include <string>

namespace zornik {

PortSettingsFile::PortSettingsFile(const PortSettingsParts& parts) : parts_(parts) {}

bool PortSettingsFile::Load() {
  const std::optional<std::string> text = ReadConfigText(parts_.Path);
  if (!text) {
    parts_.Messages.ShowMessage(kMessageConfigAccess);
    return false;
  }
  ParsePortSettings(*text, parts_.Settings);
  if (parts_.Flags.PortOpen.load()) {
    parts_.Port.ApplyBaudRate(parts_.Settings.BaudIndex);
  }
  return true;
}

bool PortSettingsFile::Save(std::int32_t portSelection, std::int32_t baudSelection) {
  const PortSettings& inUse = parts_.Settings;
  const std::string text = FormatPortSettings(SavedIndex(portSelection, inUse.PortIndex),
                                              SavedIndex(baudSelection, inUse.BaudIndex));
  if (!SaveConfigText(parts_.Path, text)) {
    parts_.Messages.ShowMessage(kMessageConfigAccess);
    return false;
  }
  Load();
  return true;
}

}  // namespace zornik
