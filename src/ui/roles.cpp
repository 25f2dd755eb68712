/*
 * Answers the role calls without touching the system. The functions that return a Result fail at
 * once with an error naming the work, while the others give neutral answers: nothing done, an
 * empty report, autostart off. No state is kept, so the order of calls does not matter.
 */
#include "ui/roles.h"

namespace zelk {
namespace {

// The unexpected value converts to Result<void> and Result<std::string> alike, so one helper
// serves both.
std::unexpected<Error> notReady(const std::string& what) { return Fail("не готово: " + what); }

}  // namespace

Result<void> uninstallMac() { return notReady("удаление с этого Mac"); }
Result<void> watchCrash(App&, int64_t) { return notReady("наблюдение за сбоями окна"); }
Result<void> logStderr() { return notReady("журнал stderr.log"); }
Result<void> singleInstance(bool) { return notReady("блокировка второй копии"); }
Result<void> showRunning(const std::string&) { return notReady("показ окна запущенной копии"); }
Result<void> quitAfter(macUI&) { return notReady("выход через секунду"); }
Result<std::string> installedVersion() { return notReady("версия установленной копии"); }
Result<void> install(macUI&, bool) { return notReady("установка в «Программы»"); }
Result<void> listenShow(macUI&) { return notReady("просьбы других копий"); }
Result<std::string> lastStep() { return notReady("запись шагов окна"); }
void windowStep(const std::string&) {}
void startWatch() {}
std::string collectDiag(const std::string&) { return ""; }
bool autostartOn() { return false; }
Result<void> setAutostart(bool) { return notReady("автозапуск при входе"); }

}  // namespace zelk
