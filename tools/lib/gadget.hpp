// The radio receiver as a USB HID gadget (Linux configfs, f_hid): on a board
// with a USB device controller (or the kernel's dummy one) the bound gadget
// is the receiver that the host it is plugged into sees, and remote-sim
// --gadget /dev/hidgN writes its key reports. Needs root, configfs at
// /sys/kernel/config and the kernel's libcomposite and usb_f_hid.
#pragma once

#include <string>

// Where the gadget is made.
inline constexpr char GADGET_DIR[] = "/sys/kernel/config/usb_gadget/remote";

// Makes the gadget unless it is there already, then binds it to the USB
// device controller udc (a name in /sys/class/udc). False with "cannot ...
// PATH: reason" in *error; binding a gadget that is bound fails (busy).
bool GadgetPlug(const std::string& udc, std::string* error);

// Unbinds the gadget from its controller: the host sees it unplugged. False
// with the reason in *error (no such device when it is not bound).
bool GadgetUnplug(std::string* error);
