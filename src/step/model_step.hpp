#pragma once

namespace korvel {

// Advances the model by one step; `it` is the step number.
void model_step(const int& it);

}  // namespace korvel
