#pragma once

#include <QtGlobal>

namespace pylora {

// A stale-reply token. Work takes the current token before it sends; when its reply lands it
// applies it only while that token is still current. Renewing (a new read, a new port, a change
// that a reply still out would undo) makes every token taken before stale.
class Revision {
public:
    using Token = quint64;

    Token current() const { return m_value; }
    Token renew() { return ++m_value; }
    bool isCurrent(Token taken) const { return taken == m_value; }

private:
    Token m_value = 0;
};

} // namespace pylora
