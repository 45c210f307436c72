// The run engine's double-operand handlers for word operations, in a file of
// their own so that they compile beside the rest (engine_ops.h).
#include "mcu/engine_ops.h"

namespace engine {

const DoubleTable double_word_handlers = double_table<false>(std::make_index_sequence<DOUBLE_FORMS>());

}  // namespace engine
