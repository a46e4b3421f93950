// printqueue: print queues that hand their jobs to the installed opzz driver.
#ifndef OPZZ_PRINTQUEUE_H
#define OPZZ_PRINTQUEUE_H

#include <initializer_list>
#include <string>
#include <vector>

namespace printqueue {

// Exit statuses (the installer's numbers where the meaning is the same).
constexpr int EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_NOT_ROOT = 5,
              EXIT_NO_COMMAND = 7, EXIT_UNSAFE = 9;

// The standard place of the installation and what the queues run from it.
constexpr const char *kAppDir = "/usr/Orvan/opzz";
constexpr const char *kInterface = "/usr/Orvan/opzz/OrvanPrintopzz";
constexpr const char *kPrintcap = "/etc/printcap";
constexpr const char *kLpdSpool = "/var/spool/lpd";
constexpr int kWaitSeconds = 60;  // longest wait of "test" for its job, unless --timeout
// The input filter of the LPRng and BSD lpd queues, printqueue's own.
constexpr const char *kLpdFilter = "/usr/local/lib/printqueue/orvan-opzz";

enum class System { Cups, Lprng, Bsd };

struct Queue {
  std::string name;
  std::string device;
};

// Private scratch directory for the files a change installs; removed by Cleanup.
const std::string &ScratchDir();
void Cleanup();
// Writes text into the scratch directory under name with the mode; the path, or "" after an
// error message.
std::string ScratchFile(const std::string &name, const std::string &text, int mode);
// The lines of a text, without their line ends.
std::vector<std::string> SplitLines(const std::string &text);
// Output of a command-table row (GetCmdResponse, every line).
std::vector<std::string> Output(int row, const std::string &text);
// EXIT_OK when every row's command was found, else EXIT_NO_COMMAND after a message.
int NeedCommands(std::initializer_list<int> rows);
// Reports that a command of the change failed; EXIT_FAILED.
int Failed(const char *what);
// Pauses between two looks at a queue.
void PauseBriefly();
// Installs text as dest, a script of root's that only root may change (mode 755, its
// directory made when missing), by one rename. EXIT_OK, EXIT_UNSAFE when another user than
// root can change that directory, or EXIT_FAILED, after a message.
int InstallScript(const std::string &dest, const std::string &text);
// Why the user uid with the group gid cannot open path for writing, "" when it can. A path
// that does not exist is refused unless mayCreate, when its directory must let that user
// make it. Asked of the system itself, as that user.
std::string DeviceProblem(const std::string &path, unsigned uid, unsigned gid, bool mayCreate);
// The message and status of a device DeviceProblem refused.
int RefuseDevice(const std::string &device, const std::string &why);

// CUPS (2.2 and later): a PPD whose filter runs the queue interface script.
int CupsAdd(const std::string &name, const std::string &device);
int CupsRemove(const std::string &name);
std::vector<Queue> CupsList();
int CupsTest(const std::string &name, const std::string &page, int seconds);

// LPRng and BSD lpd: a printcap entry whose input filter (kLpdFilter) hands the job to the
// driver as the queue interface script does, and the driver's output on to the device.
int LpdAdd(System system, const std::string &name, const std::string &device);
int LpdRemove(System system, const std::string &name);
std::vector<Queue> LpdList();
int LpdTest(System system, const std::string &name, const std::string &page, int seconds);

}  // namespace printqueue

#endif  // OPZZ_PRINTQUEUE_H
