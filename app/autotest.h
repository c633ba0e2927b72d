#pragma once
// Hooks for the whole-process smoke test and the start-up benchmark, asked for
// through the environment; without those variables nothing changes.
//   CORVANE_AUTOTEST_SHOT  save a picture of the window there after its first paint
//                          (and after the picture's first paint), print the window's
//                          caption and quit
//   CORVANE_AUTOTEST_ABOUT_SHOT  save a picture of the About box there too
//   CORVANE_AUTOTEST_OPEN  once the window has painted, open this file as the
//                          open command would (else the command line's file),
//                          and quit after it has painted
//   CORVANE_AUTOTEST_ESCAPE_MS  press Escape this many milliseconds after the
//                          open starts, as a user would
//   CORVANE_AUTOTEST_HOLD  stay open after that, for a look from outside
//   CORVANE_AUTOTEST_T0    the launch time in nanoseconds since the epoch, for
//                          the "first-paint-ms" figure
// While a test runs, message boxes are printed ("box: TEXT") and answered OK, so
// a failure cannot leave the process waiting for a click.
#include <string>

class TMainForm;
// True when a test runs; it then opens StartFile itself, after the first paint.
bool StartAutotestIfAsked(TMainForm& Form, const std::string& StartFile);
