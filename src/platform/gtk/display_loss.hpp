#pragma once
// The display going away under the running application.

namespace calyvane::shell {

// After the toolkit has opened an X display: a lost connection to it is
// logged before the process ends (with status 1), instead of the toolkit
// ending it without a word.
void watch_display_loss();

}  // namespace calyvane::shell
