/*
 * Registers the chat completion route. The route passes the request body to the context's model
 * and returns its answer, or a 400 error body when the model gives none.
 */
#include "standin/routes.h"

#include "standin/wire.h"
#include "core/wire_paths.h"

#include <httplib.h>

namespace kelvora::standin {

void addModelRoutes(httplib::Server& server, StandinContext& c)
{
    postJson(server, providerPath::chat, [&c](const Json& p, httplib::Response& res) {
        if (const std::optional<Json> answer = c.model.complete(p)) {
            answerJson(res, *answer);
            return;
        }
        answerJson(res, Json{{"error", Json{{"code", "invalid_request"}, {"message", "messages must hold a user message"}}}}, 400);
    });
}

} // namespace kelvora::standin
