/*
 * Holds the YAML text that resolve decodes as the lowest configuration layer, below the agent
 * files and the user's file; builtin() there aborts the process when it does not decode.
 */
#include "bin/modes/builtin.hpp"

namespace korvel::modes::config {

// The header's `extern` declaration has to be seen first, since a namespace-scope const would
// otherwise be local to this file. The order of the modes counts: Modes::next cycles Chat, Plan,
// Work and back to Chat, and the first mode is the fallback start. Layering works key by key, so a
// user file that sets only `fs_read: true` under Chat keeps the other Chat entries, its prompt and
// its color.
const std::string_view builtin_yaml =
    R"(# Built-in config, which the agent files of the user, `agents/*.md`, and then the config of the user, `korvel.yml`, are
# layered on. A new session starts with the tools and the prompt of the config, changed by its mode. Modes that leave
# `tools` or `prompt` out keep the ones of the session.
mode: Chat
autoUpdate: true
titles: true
tools:
  '*': true
modes:
  Chat:
    description: Answers without files, commands, or tools that change anything
    color: blue
    tools:
      '*': false
      exec_js: true
      goal_create: true
      goal_update: true
      goal_list: true
      skill: true
    prompt: 'The session is in Chat mode, which replaces the modes of earlier turns. Discuss and answer without the workspace: files and commands are unavailable, so ask the user for anything you need to see.'
  Plan:
    description: Reads files and plans without changing anything or running commands
    color: yellow
    tools:
      '*': false
      exec_js: true
      goal_create: true
      goal_update: true
      goal_list: true
      skill: true
      fs_read: true
      fs_read_image: true
      fs_glob: true
      fs_grep: true
      pdf_info: true
      pdf_read: true
      pdf_search: true
      pdf_render: true
      mcp_list_resources: true
      mcp_list_resource_templates: true
      mcp_read_resource: true
      task: true
      task_status: true
      task_wait: true
      task_stop: true
      models: true
    prompt: 'The session is in Plan mode, which replaces the modes of earlier turns. Explore the workspace with read-only tools and propose a plan, but change nothing and run no commands; the user switches to Work mode to carry it out.'
  Work:
    description: Uses every tool
    color: green
    tools:
      '*': true
    prompt: 'The session is in Work mode, which replaces the modes of earlier turns. Carry out the task with every tool, changing files and running commands as needed.'
)";

}  // namespace korvel::modes::config
