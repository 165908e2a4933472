#include "platform/reportui/batchcriteria.h"

ECriteria::ECriteria(const QString &key, const QString &message) : Exception(message), m_key(key) {}

ECriteria::~ECriteria() = default;

TBatchCriteria::~TBatchCriteria() = default;
