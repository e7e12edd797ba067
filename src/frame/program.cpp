#include "frame/program.h"

#include "frame/embedded_record.h"
#include "frame/standard_error.h"
#include "platform/process.h"

namespace sitepack {

void program_entry() {
    const bool serving = embedded_section()[kPopulatedFlagOffset] != 0;
    (void)serving;
    report_error(ErrorCode::Unimplemented);
    platform::end_process(1);
}

}  // namespace sitepack
