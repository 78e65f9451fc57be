// Samba's own packer and unpacker of user.DOSATTRIB blobs (Debian's
// python3-samba, run with /usr/bin/python3), for tests that check the DOS
// layer against them on real files.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Why Samba's modules cannot be used here; empty when they can.
std::string samba_unavailable();

// The blob versions (1 to 5) that the installed Samba knows.
std::vector<int> samba_versions();

// Packs a blob of version with the attribute word and every other field set
// to a value of its own (the name field, which version 2 has, to name), and
// sets it as user.DOSATTRIB of the host file. Returns the blob's bytes,
// empty when it could not be made or set.
std::string samba_set_blob(const std::string& path, int version, unsigned word, const std::string& name = "nm");

// What is wrong with the host file's user.DOSATTRIB against before, as
// Samba reads it: empty when it unpacks with nothing left over, has
// before's version, the attribute word and every other field of before,
// and is exactly what Samba packs for those fields; else the differences.
std::string samba_check_blob(const std::string& path, const std::string& before, unsigned word);

}  // namespace testing_support
