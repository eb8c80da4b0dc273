/*
 * Builds three ready-made tokens, each a user SID with its group SIDs, and tests whether a token
 * holds a SID by exact, case-sensitive text comparison.
 */
#include "nt/token.h"

#include <algorithm>

namespace nt {

bool Token::Holds(const std::string& sidText) const
{
    return user == sidText || std::find(groups.begin(), groups.end(), sidText) != groups.end();
}

Token Token::LocalSystem()
{
    return {sid::LocalSystem, {sid::Administrators, sid::Everyone, sid::AuthenticatedUsers}};
}

Token Token::StandardUser()
{
    return {"S-1-5-21-1000-1000-1000-1001", {sid::Users, sid::Everyone, sid::AuthenticatedUsers, sid::Interactive}};
}

Token Token::Anonymous()
{
    return {sid::AnonymousLogon, {}};
}

} // namespace nt
