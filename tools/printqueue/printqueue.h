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
constexpr int kWaitSeconds = 60;  // longest wait of "test" for its job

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
// Output of a command-table row (GetCmdResponse, every line).
std::vector<std::string> Output(int row, const std::string &text);
// EXIT_OK when every row's command was found, else EXIT_NO_COMMAND after a message.
int NeedCommands(std::initializer_list<int> rows);
// Reports that a command of the change failed; EXIT_FAILED.
int Failed(const char *what);
// Pauses between two looks at a queue.
void PauseBriefly();

// CUPS (2.2 and later): a PPD whose filter runs the queue interface script.
int CupsAdd(const std::string &name, const std::string &device);
int CupsRemove(const std::string &name);
std::vector<Queue> CupsList();
int CupsTest(const std::string &name, const std::string &page);

// LPRng and BSD lpd: a printcap entry whose input filter is the queue interface script.
int LpdAdd(System system, const std::string &name, const std::string &device);
int LpdRemove(System system, const std::string &name);
std::vector<Queue> LpdList();
int LpdTest(System system, const std::string &name, const std::string &page);

}  // namespace printqueue

#endif  // OPZZ_PRINTQUEUE_H
