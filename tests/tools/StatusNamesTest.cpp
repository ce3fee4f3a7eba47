// The names the host prints for statuses, against the table of codes
// (platform/StatusCodes.h) that they are made from.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "StatusNames.h"
#include "platform/Codes.h"

namespace Brindle::Testing {
namespace {

using Cli::DescribeStatus;
using Cli::StatusName;

enum class Shown { Name, Alias, Number };

struct Row {
    HRESULT status;
    std::string name;
    Shown shown;
};

const Row rows[] = {
#define BRINDLE_STATUS(name, value, shown) {MakeHresult(value), #name, Shown::shown},
#define BRINDLE_WIN32_ERROR(name, error, shown) {HRESULT_FROM_WIN32(error), #name, Shown::shown},
#include "platform/StatusCodes.h"
#undef BRINDLE_STATUS
#undef BRINDLE_WIN32_ERROR
};

// Every code of the table gets the name its row says it is shown by, so no
// status that the code base returns falls back to a bare number unless its
// row asks for that; an alias is shown by the one Name row of its status.
TEST(StatusNames, EveryCodeOfTheTableIsShownAsItsRowSays) {
    std::map<HRESULT, std::string> named;
    for (const Row& row : rows) {
        if (row.shown == Shown::Name) {
            EXPECT_TRUE(named.emplace(row.status, row.name).second) << row.name << ": a second name for its status";
        }
    }

    for (const Row& row : rows) {
        const char* name = StatusName(row.status);
        switch (row.shown) {
        case Shown::Name:
            ASSERT_NE(name, nullptr) << row.name;
            EXPECT_EQ(name, row.name);
            break;
        case Shown::Alias:
            ASSERT_NE(name, nullptr) << row.name << " has no named status to be shown by";
            EXPECT_NE(name, row.name) << row.name << " is an alias of itself";
            EXPECT_EQ(name, named[row.status]) << row.name;
            break;
        case Shown::Number:
            EXPECT_EQ(name, nullptr) << row.name << " is shown by number, but a named row has its status";
            break;
        }
    }
}

// The texts that `brindle print`, the CUPS filter and `brindle trace` show
// for failures of each kind: a status of its own, a Win32 error by its name,
// a Win32 error with a status name of its own, an alias, a success, and a
// code that is none of the code base's, shown by number alone.
TEST(StatusNames, DescribesEachKindOfStatusByItsNameOrNumber) {
    const struct {
        HRESULT status;
        const char* text;
    } cases[] = {
        {E_OUTOFMEMORY, "0x8007000E E_OUTOFMEMORY"},
        {XPS_E_INVALID_MARKUP, "0x8052000C XPS_E_INVALID_MARKUP"},
        {XPS_E_MISSING_REFERRED_DOCUMENT, "0x8052010A XPS_E_MISSING_REFERRED_DOCUMENT"},
        {OPC_E_ZIP_CORRUPTED_ARCHIVE, "0x80511002 OPC_E_ZIP_CORRUPTED_ARCHIVE"},
        {STG_E_MEDIUMFULL, "0x80030070 STG_E_MEDIUMFULL"},
        {WINCODEC_ERR_BADHEADER, "0x88982F61 WINCODEC_ERR_BADHEADER"},
        {E_DELTA_PRINTTICKET_FORMAT, "0x80040005 E_DELTA_PRINTTICKET_FORMAT"},
        {S_PT_CONFLICT_RESOLVED, "0x00040002 S_PT_CONFLICT_RESOLVED"},
        {S_OK, "0x00000000 S_OK"},
        {HRESULT_FROM_WIN32(ERROR_NOT_FOUND), "0x80070490 ERROR_NOT_FOUND"},
        {HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED), "0x8007003F ERROR_PRINT_CANCELLED"},
        {HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "0x8007000D ERROR_INVALID_DATA"},
        {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "0x80070005 E_ACCESSDENIED"},
        {HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), "0x80070057 E_INVALIDARG"},
        {INTSAFE_E_ARITHMETIC_OVERFLOW, "0x80070216 ERROR_ARITHMETIC_OVERFLOW"},
        {HRESULT_FROM_WIN32(ERROR_INVALID_PROFILE), "0x800707DB ERROR_INVALID_PROFILE"},
        {HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), "0x800700B7 ERROR_ALREADY_EXISTS"},
        {XPS_E_BOTH_PATHFIGURE_AND_ABBR_SYNTAX_PRESENT, "0x80520507 XPS_E_BOTH_PATHFIGURE_AND_ABBR_SYNTAX_PRESENT"},
        {MakeHresult(0x12345678), "0x12345678"},
    };
    for (const auto& c : cases) EXPECT_EQ(DescribeStatus(c.status), c.text);
}

}  // namespace
}  // namespace Brindle::Testing
