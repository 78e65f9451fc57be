// The help screen as it reaches redirected standard output: plain text with
// CR LF line ends.
#pragma once

#include <string>

namespace testing_support {

// Expected screens that tests compare byte for byte with a run's standard output, so a changed
// blank, blank line or CR LF here fails them; the error screens below are built on this one.
inline const std::string kHelpCopy =
    "\r\n"
    "Zelavinco v1.0\r\n"
    "\r\n"
    "Purpose:  To change or remove comments of all ZIP files in directories,\r\n"
    "          and optionally the files in their subdirectories.\r\n"
    "\r\n"
    "Usage:    ZELVO [/D /F:filename.ext /M /P /R /S] (directory list)\r\n"
    "\r\n"
    "          (directory list) = List of directories containing files to comment,\r\n"
    "                             separated by spaces.  Wildcards are allowed.\r\n"
    "                             All directories in parentheses will be processed.\r\n"
    "\r\n"
    "          /D = Delete comment         /P = Preserve original time/date\r\n"
    "          /F = comment File name      /S = process Subdirectories\r\n"
    "          /M = Monitor progress\r\n"
    "          /R = comment Readonly/hidden/system files\r\n"
    "\r\n";

// Must stay below kHelpCopy, which has to be constructed before it is joined on here.
// BadCommandLines expects this with status 1, for instance for 255 characters of arguments, where
// 254 still run.
inline const std::string kInvalidCopy = "Invalid command line.\r\n" + kHelpCopy;
// Goes with status 2, as when no opening parenthesis comes before the list; a missing closing one
// is accepted.
inline const std::string kNoListCopy = "No directory list specified.\r\n" + kHelpCopy;
// Goes with status 3 and has no help screen after it; "-D (C:\D)" gives it, since a dash starts no
// switch.
inline const std::string kNothingCopy = "Nothing to do!  Need to use /D or /F:[filename.ext].\r\n";

}  // namespace testing_support
