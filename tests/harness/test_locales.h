// Locales for the tests, whatever the system has: made by localedef once
// for every test, in the build folder, where LOCPATH finds them.
#ifndef RENUMBER_TESTS_TEST_LOCALES_H
#define RENUMBER_TESTS_TEST_LOCALES_H

#include <string>

// The folder for LOCPATH.
std::string test_locales_folder();

// Makes pl_PL.UTF-8, pl_PL.ISO-8859-2, de_DE.UTF-8 and tr_TR.ISO-8859-9
// there, unless made before: true; false with the reason when localedef
// cannot.
bool make_test_locales(std::string *why);

#endif
