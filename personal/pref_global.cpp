// The process's preference record, Preference. It has a file of its own so
// that a program that only fills or reads it (the session check of a page
// request) does not link the preference file's loader and writer.
#include "tarnwick_personal.h"

PreferenceRecord Preference;
