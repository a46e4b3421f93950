// The pause between two looks at the package's running programs.
#ifndef OPZZ_SETUP_RUNNING_INT_H
#define OPZZ_SETUP_RUNNING_INT_H

// Waits the given seconds between two looks: SetupSleep (sleep(3)), unless a test build of
// the installer puts a clock of its own in.
extern void (*pRunningProgramsPause)(unsigned seconds);
void SetupSleep(unsigned seconds);

#endif  // OPZZ_SETUP_RUNNING_INT_H
