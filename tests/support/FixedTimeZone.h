#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace pylora::test {

// Local time in one fixed zone for the object's lifetime, so that a test can name the local
// texts it expects; the zone before comes back afterwards. A POSIX rule ("CST-8") needs no
// time zone database.
class FixedTimeZone {
public:
    explicit FixedTimeZone(const char *zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_before(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        ::tzset();
    }
    ~FixedTimeZone()
    {
        if (m_had)
            qputenv("TZ", m_before);
        else
            qunsetenv("TZ");
        ::tzset();
    }
    FixedTimeZone(const FixedTimeZone &) = delete;
    FixedTimeZone &operator=(const FixedTimeZone &) = delete;

private:
    bool m_had;
    QByteArray m_before;
};

} // namespace pylora::test
