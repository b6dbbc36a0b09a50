// The alerts as the program's windows reach them: the rules and the command queue that run in the
// watch core, the settings it keeps in zornik.ini, and the outlet through which the windows carry
// out the rules' effects (the notices, the shown state, the command's process). No widgets.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "recording/AlertRules.h"
#include "recording/CommandQueue.h"
#include "recording/WatchedUnits.h"

namespace zornik::ui {

// Where the alerts' effects are carried out (the commands run in the core itself).
class AlertOutlet : public AlertEffects {};

class AlertsAccess {
 public:
  virtual ~AlertsAccess() = default;
  virtual AlertRules& Rules() = 0;
  // The watched units beside the chosen one, with their states (none by default).
  virtual std::vector<UnitView> WatchedUnitStates() const { return {}; }
  virtual CommandQueue& Commands() = 0;
  // Who carries the effects out (nullptr: nobody). It must outlive the core or be replaced first.
  virtual void SetAlertOutlet(AlertOutlet* outlet) = 0;
  // zornik.ini in the data folder; empty without one.
  virtual QString AlertSettingsPath() const = 0;
  // What zornik.ini could not give at the start; empty when all was read.
  virtual const QString& AlertSettingsProblem() const = 0;
  // Saves to zornik.ini and uses them; false (with `error`) when the file cannot be written,
  // and then they are used all the same until the program ends.
  virtual bool ApplyAlertSettings(const AlertSettings& settings, QString& error) = 0;
  // "Проверить": `program` with `arguments` once, for the test event, stopped after `limitMs`.
  virtual void TestCommand(const std::string& program, const std::vector<std::string>& arguments,
                           std::int64_t limitMs) = 0;
  // The programs of `settings` that may not be run, each as "program: why"; empty when all may.
  virtual QStringList ProgramProblems(const AlertSettings& settings) const = 0;
  // The user cancels the shutdown's countdown.
  virtual void CancelShutdown() = 0;
};

}  // namespace zornik::ui
