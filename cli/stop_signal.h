#pragma once
// SIGINT and SIGTERM for the commands that run until the material ends
// (play, render): the handler only sets a flag, which the command's loop
// reads to end in order (notes released, a partial file removed).

#include <csignal>

namespace qvx::cli {

// Set by the handler; the loops read it.
extern volatile std::sig_atomic_t g_stop_signal;

void install_stop_handlers();

}  // namespace qvx::cli
