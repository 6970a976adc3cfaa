// Error text built from a status vector: codes, string and number
// arguments in the shapes the client library itself produces.

#include "data/FBClient.h"
#include "data/IBErrors.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Codes the kiosk handles, then any code of the engine's range.
const ISC_STATUS kCodes[] = {
    335544345, 335544336, 335544721, 335544665, 335544351, 335544569, 335544580, 335544352,
    335544347, 335544349, 335544558, 335544466, 335544472, 335544344, 335544375, 335544726,
};

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    bool done() const { return pos >= size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{data, size};
    std::vector<std::string> strings; // kept alive while the vector points at them
    strings.reserve(64);
    std::vector<ISC_STATUS> status;

    auto code = [&in]() -> ISC_STATUS {
        const uint16_t w = in.word();
        if (w & 0x8000)
            return kCodes[w % (sizeof kCodes / sizeof kCodes[0])];
        return 335544320 + (w % 1400);
    };

    status.push_back(isc_arg_gds);
    status.push_back(code());
    while (!in.done() && status.size() < 60 && strings.size() < 60) {
        switch (in.byte() % 7) {
        case 0: // a further error code
            status.push_back(isc_arg_gds);
            status.push_back(code());
            break;
        case 1:
        case 2: { // a string argument, NUL-terminated
            const size_t length = in.byte();
            std::string s;
            for (size_t i = 0; i < length && !in.done(); ++i) {
                const char c = static_cast<char>(in.byte());
                if (c)
                    s += c;
            }
            strings.push_back(std::move(s));
            status.push_back(isc_arg_string);
            status.push_back(reinterpret_cast<ISC_STATUS>(strings.back().c_str()));
            break;
        }
        case 3: { // a number argument
            const int32_t n = static_cast<int32_t>(in.word() | (uint32_t(in.word()) << 16));
            status.push_back(isc_arg_number);
            status.push_back(n);
            break;
        }
        case 4: { // an already interpreted line
            const size_t length = in.byte();
            std::string s;
            for (size_t i = 0; i < length && !in.done(); ++i) {
                const char c = static_cast<char>(in.byte());
                if (c)
                    s += c;
            }
            strings.push_back(std::move(s));
            status.push_back(isc_arg_interpreted);
            status.push_back(reinterpret_cast<ISC_STATUS>(strings.back().c_str()));
            break;
        }
        case 5: { // the SQLSTATE the library appends: five characters
            std::string s;
            for (int i = 0; i < 5; ++i)
                s += static_cast<char>('0' + in.byte() % 43);
            strings.push_back(std::move(s));
            status.push_back(isc_arg_sql_state);
            status.push_back(reinterpret_cast<ISC_STATUS>(strings.back().c_str()));
            break;
        }
        case 6: // a warning after the errors
            status.push_back(isc_arg_warning);
            status.push_back(code());
            break;
        }
    }
    status.push_back(isc_arg_end);

    try {
        fb::raiseStatus(status.data());
    } catch (const EIBError &e) {
        if (e.IBErrorCode() != static_cast<qint32>(status[1]))
            abort();
        return 0;
    }
    abort(); // raiseStatus must throw
}
