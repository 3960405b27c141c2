/*
 * Maps a failure to the user's text by rethrowing it and matching its type; an empty pointer, like
 * an unknown type, gives notDone.
 */
#include "accounts/clean_error.h"

#include "core/errors.h"

namespace kelvora {

QString cleanError(std::exception_ptr failure)
{
    if (!failure) return accountTexts::notDone;
    try {
        std::rethrow_exception(failure);
    } catch (const UserError& e) {
        return e.text();
    } catch (const NetworkError&) {
        return accountTexts::networkFailed;
    } catch (const TimeoutError&) {
        return accountTexts::networkFailed;
    } catch (...) {
        return accountTexts::notDone;
    }
}

} // namespace kelvora
