// The run engine's double-operand handlers for byte operations, in a file of
// their own so that they compile beside the rest (engine_ops.h).
#include "mcu/engine_ops.h"

namespace engine {

const DoubleTable double_byte_handlers = double_table<true>(std::make_index_sequence<DOUBLE_FORMS>());

}  // namespace engine
