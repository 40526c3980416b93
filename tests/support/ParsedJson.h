#pragma once

#include "framework/state/JsonText.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <string>

namespace TestSupport
{
/** The JSON value of text, read as the product reads it; text it cannot read fails the test
    (with the reader's message and the text) and gives a null value. */
inline picojson::value parsedJson(const std::string& text)
{
    picojson::value value;
    std::string error;
    EXPECT_TRUE(Vuvazi::parseJson(text, value, error)) << error << " in " << text;
    return value;
}
} // namespace TestSupport
