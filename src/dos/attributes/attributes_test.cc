#include "dos/attributes.h"

#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "dos/samba_attrib.h"

namespace {

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// Blobs as Samba's own packer (python3-samba 4.17) writes them, every field
// set to a value of its own: ea_size 0x44..., size 0x55..., alloc_size
// 0x66..., create_time 0x01d9a1b2c3d4e5f6, change_time 0x77..., write_time
// 0x88..., itime 0x99..., flags 0x11..., valid_flags 0x31, name "nm". The
// packer fills attrib_hex itself for versions 1 and 2, and for 3 when
// valid_flags holds the attribute flag.
constexpr const char* kV1Hidden =  // attribute word 0x22
    "307832320000010001000000220000004444444455555555555555556666666666666666f6e5d4c3b2a1d9017777777777777777";
constexpr const char* kV1Archive = "307832300000010001000000200000004444444455555555555555556666666666666666f6e5d4c3b2a1d9017777777777777777";
constexpr const char* kV1HiddenSystemArchive =
    "307832360000010001000000260000004444444455555555555555556666666666666666f6e5d4c3b2a1d9017777777777777777";
constexpr const char* kV1Hidden2 = "3078320001000100020000004444444455555555555555556666666666666666f6e5d4c3b2a1d9017777777777777777";
constexpr const char* kV1HiddenSystem = "3078360001000100060000004444444455555555555555556666666666666666f6e5d4c3b2a1d9017777777777777777";
constexpr const char* kV1Word2023 =
    "307832303233000001000100232000004444444455555555555555556666666666666666f6e5d4c3b2a1d9017777777777777777";
constexpr const char* kV1Word2004 =
    "307832303034000001000100042000004444444455555555555555556666666666666666f6e5d4c3b2a1d9017777777777777777";
constexpr const char* kV1Word2005 =
    "307832303035000001000100052000004444444455555555555555556666666666666666f6e5d4c3b2a1d9017777777777777777";
constexpr const char* kV2Hidden =
    "30783232000002000200000011111111220000004444444455555555555555556666666666666666f6e5d4c3b2a1d901777777777777777788888888888888886e6d00";
constexpr const char* kV2Archive =
    "30783230000002000200000011111111200000004444444455555555555555556666666666666666f6e5d4c3b2a1d901777777777777777788888888888888886e6d00";
constexpr const char* kV3Hidden =
    "30783232000003000300000031000000220000004444444455555555555555556666666666666666f6e5d4c3b2a1d9017777777777777777";
constexpr const char* kV3Hidden2 = "307832000300030031000000020000004444444455555555555555556666666666666666f6e5d4c3b2a1d9017777777777777777";
constexpr const char* kV3Archive =
    "30783230000003000300000031000000200000004444444455555555555555556666666666666666f6e5d4c3b2a1d9017777777777777777";
// valid_flags 0x30, without the attribute flag: attrib_hex stays empty.
constexpr const char* kV3NoHexHidden =
    "000003000300000030000000220000004444444455555555555555556666666666666666f6e5d4c3b2a1d9017777777777777777";
constexpr const char* kV3NoHexArchive =
    "000003000300000030000000200000004444444455555555555555556666666666666666f6e5d4c3b2a1d9017777777777777777";
constexpr const char* kV4Hidden = "000004000400000031000000220000009999999999999999f6e5d4c3b2a1d901";
constexpr const char* kV4Hidden2 = "000004000400000031000000020000009999999999999999f6e5d4c3b2a1d901";
constexpr const char* kV5Hidden = "00000500050000003100000022000000f6e5d4c3b2a1d901";
constexpr const char* kV5None = "00000500050000003100000000000000f6e5d4c3b2a1d901";
constexpr const char* kV5Word2023 = "00000500050000003100000023200000f6e5d4c3b2a1d901";
constexpr const char* kV5Word2001 = "00000500050000003100000001200000f6e5d4c3b2a1d901";
constexpr const char* kV5Word2000 = "00000500050000003100000000200000f6e5d4c3b2a1d901";
constexpr const char* kV5ReadOnlyHidden = "00000500050000003100000023000000f6e5d4c3b2a1d901";

const char* const kWellFormed[] = {kV1Hidden, kV1Hidden2, kV1Word2023, kV2Hidden, kV3Hidden, kV3Hidden2,
                                   kV3NoHexHidden, kV4Hidden, kV5Hidden, kV5Word2023};

TEST(DecodeDosAttrib, TextAndBlobForms) {
  struct Case {
    std::string value;
    std::optional<unsigned> bits;
  } cases[] = {
      // The text form.
      {"0x22", 0x22},
      {std::string("0x22\0", 5), 0x22},
      {std::string("0x2\0\0\0", 6), 0x02},
      {"0X26", 0x26},
      {"0x2F", 0x27},  // only read-only, hidden, system and archive are taken
      {"0x21", 0x21},
      {"0x00000020", 0x20},
      {"0x", std::nullopt},
      {"0x1g", std::nullopt},
      {"22", std::nullopt},
      {"0x000000020", std::nullopt},
      {"", std::nullopt},
      {std::string(1, '\0'), std::nullopt},
      {std::string("\0""0x22", 5), std::nullopt},
      // Each version, the attrib_hex text not consulted.
      {from_hex(kV1Hidden), 0x22},
      {from_hex(kV1Hidden2), 0x02},
      {from_hex(kV1HiddenSystem), 0x06},
      {from_hex(kV1Word2023), 0x23},  // read-only as Samba keeps it
      {from_hex(kV2Hidden), 0x22},
      {from_hex(kV3Hidden), 0x22},
      {from_hex(kV3NoHexHidden), 0x22},
      {from_hex(kV4Hidden), 0x22},
      {from_hex(kV5Hidden), 0x22},
      {from_hex(kV5Word2023), 0x23},
      {from_hex(std::string("307839390000") + (kV5Hidden + 4)), 0x22},  // "0x99" beside the word 0x22
      {from_hex(std::string(kV5Hidden) + "ff00"), 0x22},                 // bytes after the fields are kept
      // Malformed blobs.
      {from_hex("00000000000000003100000022000000f6e5d4c3b2a1d901"), std::nullopt},  // version 0
      {from_hex("00000600060000003100000022000000f6e5d4c3b2a1d901"), std::nullopt},  // version 6
      {from_hex("0000ffffffff00003100000022000000f6e5d4c3b2a1d901"), std::nullopt},  // the text-only marker
      {from_hex("00000500040000003100000022000000f6e5d4c3b2a1d901"), std::nullopt},  // selector differs
      {from_hex("3078323200050005000000310000002200000000"), std::nullopt},          // padding left out
      {from_hex("3078323205000500"), std::nullopt},                                    // a zero too early
      {from_hex("30783232050505053105"), std::nullopt},                                // attrib_hex unterminated
      {from_hex(std::string(kV2Hidden, std::strlen(kV2Hidden) - 2) + "6d"), std::nullopt},  // name unterminated
  };
  for (const Case& c : cases) EXPECT_EQ(dos::decode_dos_attrib(c.value), c.bits) << testing::PrintToString(c.value);
}

TEST(DecodeDosAttrib, ACutBlobIsNoValue) {
  for (const char* hex : kWellFormed) {
    const std::string blob = from_hex(hex);
    ASSERT_TRUE(dos::samba_attribute_word(blob)) << hex;
    // Up to its zero and padding a cut blob is attrib_hex alone, read as text.
    const std::size_t version = (blob.find('\0') + 2) / 2 * 2;
    for (std::size_t size = version + 1; size < blob.size(); ++size) {
      EXPECT_EQ(dos::samba_attribute_word(blob.substr(0, size)), std::nullopt) << hex << " cut to " << size;
      EXPECT_EQ(dos::decode_dos_attrib(blob.substr(0, size)), std::nullopt) << hex << " cut to " << size;
    }
  }
}

TEST(SambaWithStoredBits, OnlyTheAttributeWordAndItsTextChange) {
  struct Case {
    const char* blob;
    unsigned bits;
    std::string expected;  // as Samba's packer writes the new word
  } cases[] = {
      {kV1Hidden, 0x20, from_hex(kV1Archive)},
      {kV1Hidden, 0x26, from_hex(kV1HiddenSystemArchive)},
      {kV1Hidden, 0x02, from_hex(kV1Hidden2)},  // a shorter text: the rest moves up
      {kV1HiddenSystem, 0x22, from_hex(kV1Hidden)},  // a longer text: the rest moves down
      {kV1Word2023, 0x05, from_hex(kV1Word2005)},   // other bits of the word stay
      {kV1Word2023, 0x04, from_hex(kV1Word2004)},   // read-only leaves the word
      {kV2Hidden, 0x20, from_hex(kV2Archive)},
      {kV3Hidden, 0x20, from_hex(kV3Archive)},
      {kV3Hidden2, 0x20, from_hex(kV3Archive)},
      {kV3NoHexHidden, 0x20, from_hex(kV3NoHexArchive)},
      {kV4Hidden, 0x02, from_hex(kV4Hidden2)},
      {kV5Hidden, 0x00, from_hex(kV5None)},
      {kV5Word2023, 0x01, from_hex(kV5Word2001)},
      {kV5Word2023, 0x00, from_hex(kV5Word2000)},
      {kV5Hidden, 0x23, from_hex(kV5ReadOnlyHidden)},  // read-only into the word
      {kV5Hidden, 0x10, from_hex(kV5None)},  // the directory bit is not the value's
      {"0000050005000000310000002200000008070605040302017a7a", 0x00,
       from_hex("0000050005000000310000000000000008070605040302017a7a")},
      // Padding that is not zero stays while the text keeps its length.
      {"307832320099010001000000220000004444444455555555555555556666666666666666f6e5d4c3b2a1d9017777777777777777",
       0x20,
       from_hex("307832300099010001000000200000004444444455555555555555556666666666666666f6e5d4c3b2a1d9017777777777777777")},
  };
  for (const Case& c : cases) {
    std::optional<std::string> changed = dos::samba_with_stored_bits(from_hex(c.blob), c.bits);
    ASSERT_TRUE(changed) << c.blob;
    EXPECT_EQ(*changed, c.expected) << c.blob << " with " << c.bits;
  }
  for (const std::string& value : {std::string("0x22"), std::string(), from_hex(std::string(kV5Hidden).substr(0, 40))})
    EXPECT_EQ(dos::samba_with_stored_bits(value, 0x20), std::nullopt) << testing::PrintToString(value);
}

TEST(ReadOnlyPlace, ClearedLeavesBothAskedForStaysWhereItIsElseSambaFirst) {
  struct Case {
    bool read_only, owner_writable, in_value, samba_blob;
    dos::ReadOnlyPlace place;
  } cases[] = {
      {false, false, true, true, {false, true}},   // cleared: out of the value and the mode
      {false, true, false, false, {false, true}},
      {true, false, false, true, {false, false}},  // already by the mode: the value is not changed for it
      {true, false, true, false, {true, false}},   // by both: stays in both
      {true, true, true, false, {true, true}},     // already in the value (a text that says it)
      {true, true, false, true, {true, true}},     // a Samba blob takes it, as Samba keeps it
      {true, true, false, false, {false, false}},  // else the mode
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos::read_only_place(c.read_only, c.owner_writable, c.in_value, c.samba_blob), c.place)
        << c.read_only << c.owner_writable << c.in_value << c.samba_blob;
}

TEST(SambaWithStoredBits, PuttingTheBitsBackGivesTheSameBlob) {
  for (const char* hex : kWellFormed) {
    const std::string blob = from_hex(hex);
    const unsigned first = *dos::decode_dos_attrib(blob);
    for (unsigned bits : {0x00u, 0x01u, 0x02u, 0x04u, 0x20u, 0x27u}) {
      std::optional<std::string> changed = dos::samba_with_stored_bits(blob, bits);
      ASSERT_TRUE(changed) << hex;
      EXPECT_EQ(dos::decode_dos_attrib(*changed), bits) << hex;
      EXPECT_EQ(dos::samba_with_stored_bits(*changed, first), blob) << hex << " via " << bits;
    }
  }
}

}  // namespace
