// Included before any Beast header, in every unit that uses Beast, so all of them declare
// Beast's templates alike.
//
// Boost 1.81's ssl_stream declares async_teardown as a friend and defines it again, both with
// a completion token constrained by a concept; clang (Apple's compiler among them) takes the
// two for different templates and every call becomes ambiguous. Beast lets the parameter's
// kind be set from outside: a plain typename, as it is without concepts.
#pragma once

#ifndef BOOST_BEAST_ASYNC_TPARAM1
#define BOOST_BEAST_ASYNC_TPARAM1 typename
#endif
