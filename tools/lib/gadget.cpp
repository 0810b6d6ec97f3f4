#include "lib/gadget.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "lib/gadget_report.hpp"

namespace {

bool Fail(const char* verb, const std::string& path, int err, std::string* error)
{
    *error = std::string("cannot ") + verb + " " + path + ": " + std::strerror(err);
    return false;
}

// Writes an attribute in one write(), as configfs takes it.
bool WriteAttribute(const std::string& path, std::string_view data, std::string* error)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail("write", path, errno, error);
    const ssize_t n = write(fd, data.data(), data.size());
    const int err = errno;
    close(fd);
    if (n == static_cast<ssize_t>(data.size()))
        return true;
    return Fail("write", path, n < 0 ? err : EIO, error);
}

}  // namespace

bool GadgetPlug(const std::string& udc, std::string* error)
{
    const std::string gadget = GADGET_DIR, hid = gadget + "/functions/hid.usb0", config = gadget + "/configs/c.1",
                      link = config + "/hid.usb0";
    // A controller that does not exist would be refused as busy: say so first.
    const std::string controller = "/sys/class/udc/" + udc;
    if (access(controller.c_str(), F_OK) != 0)
        return Fail("find the USB device controller", controller, errno, error);
    // Once the function is linked into the configuration its attributes are
    // held (busy), even unbound: the gadget is made, and a plug only binds.
    struct stat st {};
    if (lstat(link.c_str(), &st) != 0) {
        for (const std::string& dir : {gadget, hid, config})
            if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
                return Fail("make", dir, errno, error);
        const std::string_view descriptor(reinterpret_cast<const char*>(GADGET_REPORT_DESCRIPTOR),
                                          sizeof GADGET_REPORT_DESCRIPTOR);
        if (!WriteAttribute(gadget + "/idVendor", "0x1d6b", error) ||
            !WriteAttribute(gadget + "/idProduct", "0x0104", error) ||
            !WriteAttribute(hid + "/report_length", std::to_string(GADGET_REPORT_SIZE), error) ||
            !WriteAttribute(hid + "/report_desc", descriptor, error))
            return false;
        if (symlink(hid.c_str(), link.c_str()) != 0)
            return Fail("link", link, errno, error);
    }
    return WriteAttribute(gadget + "/UDC", udc, error);
}

bool GadgetUnplug(std::string* error)
{
    return WriteAttribute(std::string(GADGET_DIR) + "/UDC", "\n", error);
}
