// A home of a flow test's own, made the process's HOME and XDG folders for
// its lifetime: the desktop's handlers and the program's callback socket
// live there. The scripted browser is registered as the https handler
// (reading its plan from `planPath`, logging to `logPath`) and the
// program's callback entry as the kelbo-desktop handler. Build with
// KELBO_SCRIPTED_BROWSER, KELBO_CALLBACK_ENTRY and KELBO_CALLBACK_REGISTER
// defined. Made and used on the test's main thread.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <utility>
#include "build_paths.h"

namespace testing_support {

class FlowHome {
 public:
  FlowHome() {
    const QString root = folder_.path();
    for (const char* sub : {"/runtime", "/empty"}) QDir().mkpath(root + sub);
    QFile::setPermissions(root + "/runtime",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const std::pair<const char*, QString> environment[] = {
        {"HOME", root},
        {"XDG_DATA_HOME", root + "/.local/share"},
        {"XDG_CONFIG_HOME", root + "/.config"},
        {"XDG_DATA_DIRS", root + "/empty"},
        {"XDG_CONFIG_DIRS", root + "/empty"},
        {"XDG_RUNTIME_DIR", root + "/runtime"},
    };
    for (const auto& [name, value] : environment) qputenv(name, value.toLocal8Bit());
    planPath = root + "/plan.json";
    logPath = root + "/browser.log";
    QFile entry(root + "/kelbo-scripted-browser.desktop");
    if (!entry.open(QIODevice::WriteOnly)) {
      registrationError = "cannot write " + entry.fileName();
      return;
    }
    entry.write("[Desktop Entry]\nType=Application\nName=Scripted browser\nExec=" +
                QByteArray(KELBO_SCRIPTED_BROWSER) + " --plan " + planPath.toLocal8Bit() +
                " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n");
    entry.close();
    registered = registerHandler(entry.fileName(), "x-scheme-handler/https") &&
                 registerHandler(KELBO_CALLBACK_ENTRY, "x-scheme-handler/kelbo-desktop");
  }

  QString path() const { return folder_.path(); }

  QString planPath;
  QString logPath;
  // Whether both handlers are registered; if not, why.
  bool registered = false;
  QString registrationError;

 private:
  bool registerHandler(const QString& entry, const QString& type) {
    QProcess script;
    script.start("sh", {KELBO_CALLBACK_REGISTER, qEnvironmentVariable("HOME"), entry, type});
    if (script.waitForFinished(10000) && script.exitCode() == 0) return true;
    registrationError = type + ": " + QString::fromLocal8Bit(script.readAllStandardError());
    return false;
  }

  QTemporaryDir folder_;
};

}  // namespace testing_support
