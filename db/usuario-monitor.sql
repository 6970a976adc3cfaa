-- Guichê: o usuário do Firebird do monitoramento (guiche-estado), que só lê
-- o estado dos quiosques (a tabela GUICHEQUIOSQUE de guiche.sql). Não grava
-- nada, não vê os guichês, a fila nem os pacientes, e não enxerga as conexões
-- dos quiosques (só as do próprio usuário). Serve a qualquer máquina: a do
-- Nagios, do Icinga, do Zabbix ou a de quem quiser ver os quiosques.
--
-- 1. Copie este arquivo e troque na cópia a senha 'troque-esta-senha'
--    (a mesma vai para "senha" na seção [banco] do /etc/guiche/estado.ini
--    da máquina do monitoramento; nunca a senha dos quiosques):
--
--      install -m 600 /usr/share/guiche/sql/usuario-monitor.sql /root/
--      editor /root/usuario-monitor.sql
--
-- 2. Rode a cópia como SYSDBA, pelo servidor, no banco de faturamento (a
--    senha do SYSDBA é pedida sem aparecer na tela), e apague-a depois:
--
--      isql-fb -q -b -user SYSDBA -fetch_password stdin \
--          -i /root/usuario-monitor.sql servidor:/caminho/fatura.fdb
--      rm /root/usuario-monitor.sql
--
-- Já existe o usuário? Tire a linha CREATE USER (ou troque a senha com
-- ALTER USER GUICHE_MONITOR PASSWORD '...').

CREATE USER GUICHE_MONITOR PASSWORD 'troque-esta-senha';

-- O estado de cada quiosque, e só ele.
GRANT SELECT ON GUICHEQUIOSQUE TO USER GUICHE_MONITOR;

COMMIT;
