# The records of a server request, plain values without Qt that the
# account's REST client and analytics share: the client context every
# request and analytics record carries, and the report of one request.
kelbo_app_folder(request-records QT_FREE DEPS kelbo_platform_json)
