#include "bin/tasks/tools/tools.hpp"

#include "bin/tasks/tools/check.hpp"
#include "bin/tasks/tools/models.hpp"
#include "bin/tasks/tools/send.hpp"
#include "bin/tasks/tools/spawn.hpp"
#include "bin/tasks/tools/wait.hpp"

namespace korvel::tasks::tools {

std::vector<std::shared_ptr<core::extension::tool::Tool>> all(const Tasks& tasks) {
    return {std::make_shared<spawn::Spawn>(tasks), std::make_shared<send::Continue>(tasks),
            std::make_shared<check::Check>(tasks), std::make_shared<stop::Stop>(tasks),
            std::make_shared<wait::Wait>(tasks),   std::make_shared<models::ListModels>(tasks)};
}

}  // namespace korvel::tasks::tools
