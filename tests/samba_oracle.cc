/*
 * Answers questions about blobs by running one embedded Python script, whose first argument picks
 * the branch: versions, set or check. Blobs cross between the two processes as hex text, and the
 * exit status tells an answer from an error report. The bytes that samba_set_blob returns serve as
 * before in samba_check_blob, which reads the file again and compares the two.
 */
#include "samba_oracle.h"

#include <cstdio>
#include <sstream>

#include "shell.h"

namespace testing_support {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// fields() collects whatever public members the version's structure has, except attrib, so set and
// check need no list for each version. The check stops at the first difference, in the order
// version, attribute word, other fields, packed bytes, and prints nothing when all agree.
constexpr const char* kScript = R"(
import os, sys
from samba.dcerpc import xattr
from samba.ndr import ndr_pack, ndr_unpack

NAME = "user.DOSATTRIB"
INFO = {1: "DosInfo1", 2: "DosInfo2Old", 3: "DosInfo3", 4: "DosInfo4", 5: "DosInfo5"}
VALUES = {"flags": 0x11111111, "valid_flags": 0x31, "ea_size": 0x44444444,
          "size": 0x5555555555555555, "alloc_size": 0x6666666666666666,
          "create_time": 0x01d9a1b2c3d4e5f6, "change_time": 0x7777777777777777,
          "write_time": 0x8888888888888888, "itime": 0x9999999999999999, "name": "nm"}

def fields(info):
    return {n: getattr(info, n) for n in dir(info) if not n.startswith("_") and n != "attrib"}

command = sys.argv[1]
if command == "versions":
    print(" ".join(str(v) for v in INFO if hasattr(xattr, INFO[v])))
elif command == "set":
    path, version, word = sys.argv[2], int(sys.argv[3]), int(sys.argv[4], 16)
    VALUES["name"] = sys.argv[5]
    info = getattr(xattr, INFO[version])()
    for field in fields(info):
        setattr(info, field, VALUES[field])
    info.attrib = word
    blob = xattr.DOSATTRIB()
    blob.version = version
    blob.info = info
    packed = ndr_pack(blob)
    os.setxattr(path, NAME, packed)
    print(packed.hex())
elif command == "check":
    path, before, word = sys.argv[2], bytes.fromhex(sys.argv[3]), int(sys.argv[4], 16)
    after = os.getxattr(path, NAME)
    try:
        ours = ndr_unpack(xattr.DOSATTRIB, after)
    except Exception as error:
        sys.exit("Samba cannot read " + after.hex() + ": " + str(error))
    theirs = ndr_unpack(xattr.DOSATTRIB, before)
    if ours.version != theirs.version:
        print("version %d, not %d" % (ours.version, theirs.version))
    elif ours.info.attrib != word:
        print("attribute word 0x%x, not 0x%x" % (ours.info.attrib, word))
    elif fields(ours.info) != fields(theirs.info):
        print("fields %r, not %r" % (fields(ours.info), fields(theirs.info)))
    elif ndr_pack(ours) != after:
        print("Samba packs " + ndr_pack(ours).hex() + ", not " + after.hex())
)";

// The script becomes a single shell word, but args is pasted as it stands, so callers quote paths
// and names in it.
std::string python(const std::string& args, int* status) {
  return shell(std::string(kPython) + " -c " + quoted(kScript) + " " + args, status, true);
}

std::string hex_of(const std::string& bytes) {
  std::string hex;
  char pair[3];
  // Taken as unsigned, the byte 0xea gives ea; a negative char would widen to ffffffea and be cut
  // to ff by the three-byte buffer.
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  return hex;
}

std::string hex_word(unsigned word) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", word);
  return text;
}

}  // namespace

std::string samba_unavailable() {
  int status = 0;
  std::string out = shell(std::string(kPython) + " -c 'from samba.dcerpc import xattr; from samba.ndr import ndr_pack'",
                          &status, true);
  return status == 0 ? std::string() : "python3-samba cannot be imported: " + out;
}

std::vector<int> samba_versions() {
  int status = 0;
  std::istringstream words(python("versions", &status));
  std::vector<int> versions;
  // A failed run gives an empty list: status is tested before a word is read, so error text is not
  // parsed.
  for (int v; status == 0 && words >> v;) versions.push_back(v);
  return versions;
}

std::string samba_set_blob(const std::string& path, int version, unsigned word, const std::string& name) {
  int status = 0;
  std::string hex = python(
      "set " + quoted(path) + " " + std::to_string(version) + " " + hex_word(word) + " " + quoted(name), &status);
  std::string bytes;
  if (status != 0) return bytes;
  // Two digits make one byte: 00ff gives the bytes 00 and ff, and the newline that print adds is
  // left out.
  for (std::size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string samba_check_blob(const std::string& path, const std::string& before, unsigned word) {
  int status = 0;
  std::string out = python("check " + quoted(path) + " " + hex_of(before) + " " + hex_word(word), &status);
  // A failed run cannot pass for agreement: the status makes the text non-empty even when the
  // script printed nothing.
  return status == 0 ? out : "exit status " + std::to_string(status) + ": " + out;
}

}  // namespace testing_support
