/*
 * Ties the clients of one group together through the pointers share() returns, and closes them in
 * parallel once nothing holds the group.
 */
#include "extensions/mcp/clients.hpp"

#include <system_error>
#include <thread>

namespace mcp::clients {

std::shared_ptr<client::Client> Group::share(const std::shared_ptr<Group>& group,
                                             std::shared_ptr<client::Client> client) {
    client::Client* pointer = client.get();
    group->clients_.push_back(std::move(client));
    // The aliasing constructor: it owns the group but points to the client.
    return std::shared_ptr<client::Client>(group, pointer);
}

Group::~Group() {
    std::vector<std::thread> closing;
    for (auto& client : clients_) {
        try {
            closing.emplace_back([owned = std::move(client)]() mutable { owned.reset(); });
        } catch (const std::system_error&) {
            client.reset();  // no thread to spare: this one closes here
        }
    }
    // Destroying a thread that is still joinable would end the program.
    for (auto& thread : closing)
        thread.join();
}

}  // namespace mcp::clients
