// What the hiddev drivers print when a device opens: the identifiers are
// signed 16-bit fields, shown widened with their sign, and a request that
// failed says so. The kernel tier checks a real node's answers.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "drivers/hiddev.hpp"

namespace {

std::string Printed(const std::int32_t* version, const hiddev_devinfo* info)
{
    char text[256] = {};
    std::FILE* out = fmemopen(text, sizeof text - 1, "w");
    HiddevPrint(out, version, info);
    std::fclose(out);
    return text;
}

TEST(HiddevPrint, TheIdentificationAsTheDeviceGaveItOrWhatFailed)
{
    const std::int32_t version = 0x010004;
    hiddev_devinfo info {};
    info.vendor = -32767;  // 0x8001 on the bus
    info.product = 0x0104, info.version = 0x0200, info.num_applications = 2;
    info.busnum = 3, info.devnum = 7, info.ifnum = 1;
    EXPECT_EQ(Printed(&version, &info), "hiddev driver version is 1.0.4\nvendor 0xffff8001 product 0x0104 version "
                                        "0x0200 has 2 applications and is on bus: 3 devnum: 7 ifnum: 1\n");
    EXPECT_EQ(Printed(nullptr, nullptr), "hiddev driver version is unknown\nhiddev device information is unavailable\n");
}

}  // namespace
