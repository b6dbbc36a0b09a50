// The readouts as a process started under a given LANG shows them: the regional formats follow
// the environment's locale, the printf-style ones keep their point.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace {

QStringList ReadoutsUnder(const QString& lang) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"LC_ALL", "LC_NUMERIC", "LC_MONETARY", "LC_CTYPE", "LANGUAGE"}) {
    env.remove(QString::fromLatin1(name));
  }
  env.insert(QStringLiteral("LANG"), lang);
  QProcess probe;
  probe.setProcessEnvironment(env);
  probe.start(QStringLiteral(ZORNIK_READOUT_PROBE), {});
  if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit ||
      probe.exitCode() != 0) {
    ADD_FAILURE() << "the probe failed: " << probe.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(probe.readAllStandardOutput())
      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(ReadoutsUnderLang, RussianShowsCommaAndNoBreakSpaceGroups) {
  const QStringList expected = {
      QString::fromUtf8("27.34 В"),          // Edit1: printf style, point
      QString::fromUtf8("1\u00A0234,50 В"),  // Edit2
      QString::fromUtf8("1.20 А"),           // Edit3: printf style, point
      QString::fromUtf8("23,5 C"),           // Edit4
      QString::fromUtf8("57 %"),             // Edit5
      QString::fromUtf8("15 А/ч"),           // Edit6
      QString::fromUtf8("20,1В"),            // Edit7
      QString::fromUtf8("1,5А"),             // Label22
  };
  EXPECT_EQ(ReadoutsUnder(QStringLiteral("ru_RU.UTF-8")), expected);
}

TEST(ReadoutsUnderLang, CShowsPointAndCommaGroups) {
  const QStringList expected = {
      QString::fromUtf8("27.34 В"), QString::fromUtf8("1,234.50 В"), QString::fromUtf8("1.20 А"),
      QString::fromUtf8("23.5 C"),  QString::fromUtf8("57 %"),       QString::fromUtf8("15 А/ч"),
      QString::fromUtf8("20.1В"),   QString::fromUtf8("1.5А"),
  };
  EXPECT_EQ(ReadoutsUnder(QStringLiteral("C")), expected);
}

}  // namespace
