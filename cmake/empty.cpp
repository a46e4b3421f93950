// Keeps the library target valid while a module has no sources of its own.
