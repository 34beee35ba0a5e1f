// The console launcher's entry: loads the resource archive, picks the worker
// variant ("--arch" or this machine's default), runs the worker beside the
// launcher and returns its exit status.
#ifndef LAUNCHER_LAUNCHER_H_
#define LAUNCHER_LAUNCHER_H_

// Runs the launcher over its command line and returns the process exit
// status: the worker's status, 127 when the worker cannot be executed, -1
// when the launcher cannot find its own directory, "--arch" has no value,
// the worker is missing, no child could be made or the worker was ended by
// a signal. Errors from the archive, the string
// table or variant detection propagate to the caller. With no argv[0]
// (argc 0), the worker is given an empty launcher name.
int launcher_main(int argc, char** argv);

#endif  // LAUNCHER_LAUNCHER_H_
