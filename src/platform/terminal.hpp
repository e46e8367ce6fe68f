#pragma once
// Whether the process's standard output is a terminal (a console or a
// pseudo-terminal).
namespace calyvane::platform {

bool stdout_is_terminal();

}  // namespace calyvane::platform
