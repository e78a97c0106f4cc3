// What a pacman step left in /etc: the .pacnew and .pacsave files that wait
// for the user to merge them.
#pragma once

#include <ctime>
#include <string>

#include "report/report.h"

namespace kel::cmd {

// The clock that the files' change times are compared with.
std::timespec Now();

// Lists, under root's etc, the files made since `since` (pacman sets a
// .pacnew's modification time from the package, never its change time),
// then counts the older ones, with the hint to merge them with pacdiff.
// Says nothing when there are none.
void TellLeftovers(report::Reporter& report, const std::string& root, std::timespec since);

}  // namespace kel::cmd
