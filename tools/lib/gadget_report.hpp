// The radio receiver as a USB HID gadget (Linux f_hid) plays it on a real
// kernel: the report descriptor the gadget is made with (tools/lib/gadget),
// and the keys remote-sim --gadget can therefore send.
#pragma once

#include <cstddef>
#include <cstdint>

// The Keyboard-page keys the one-key array of the report carries.
inline constexpr unsigned char GADGET_FIRST_KEY_BYTE = 0x04;
inline constexpr unsigned char GADGET_LAST_KEY_BYTE = 0x65;
inline constexpr std::uint32_t GADGET_FIRST_KEY = 0x00070000u | GADGET_FIRST_KEY_BYTE;
inline constexpr std::uint32_t GADGET_LAST_KEY = 0x00070000u | GADGET_LAST_KEY_BYTE;

// A report of two bytes: the eight modifier keys as variable fields (an
// event each, on every report), then a one-key array whose change is one
// event more: (key, 1) at a press, (key, 0) at a release, both when a second
// key replaces the first. A vendor-defined application collection leaves the
// device to hiddev rather than the input layer.
inline constexpr std::size_t GADGET_REPORT_SIZE = 2;
inline constexpr unsigned char GADGET_REPORT_DESCRIPTOR[] = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,                    // vendor page, application
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,                          // Keyboard: modifiers
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,  // 8 x 1 bit, variable
    0x19, GADGET_FIRST_KEY_BYTE, 0x29, GADGET_LAST_KEY_BYTE,     // the keys
    0x15, GADGET_FIRST_KEY_BYTE, 0x25, GADGET_LAST_KEY_BYTE,
    0x75, 0x08, 0x95, 0x01, 0x81, 0x00, 0xC0,                    // 1 x 8 bits, array
};
